// The filter rule's search haystacks, kept with the catalog (App::searchHaystacks).
#pragma once

struct App;

// Builds the haystack of every catalog entry, in catalog order: name, " ", id, " ", category,
// then " " and each tag, A-Z folded. Called whenever the catalog is replaced.
void buildSearchHaystacks(App& app);
