// The filter rule behind the grid (refreshVisible) over an installed catalog: category, the
// downloaded-only switch and the search text, each case against the literal list it must give.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "explorer/app/app.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/null_renderer.h"

namespace {

// Builds a small fixed catalog, installs it in a real App on a null renderer and a sandboxed data
// folder, and compares the ids that the filters leave with literal lists. The fixture's helper
// writes the three filter fields, refreshes and turns the resulting indices back into ids, so
// order counts as well as content. One test runs a table of filter cases over a single catalog;
// the other swaps the catalog between searches.
TextureInfo entry(std::string id, std::string name, std::string category, std::vector<std::string> tags) {
  TextureInfo t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.category = std::move(category);
  t.tags = std::move(tags);
  for (std::size_t q = 0; q < 2; ++q) t.qualities[q].sha256 = std::string(64, 'a');
  return t;
}

// With 130 capital Z as long_06's name, this query matches only if folding and comparison hold
// over its full length.
const std::string longQuery(127, 'z');

// Installed order: the categorised entries as listed, then the uncategorised one.
std::vector<TextureInfo> catalog() {
  // paper_04 goes in fourth but is expected last, so the install has to move it. The word "film"
  // is spread on purpose: id and category of film_01, tag of dust_02, category of long_06.
  return {entry("film_01", "Fine Dust", "Film", {"grain", "analog"}),
          entry("dust_02", "Dust Storm", "Weather", {"film"}),
          entry("paper_04", "Kraft", "", {"vintage"}),
          entry("metal_03", "\xc3\xb3xido de hierro", "Metal", {"rust"}),
          entry("wood_05", "Roble", "Wood", {"warm"}),
          entry("long_06", std::string(130, 'Z'), "Film", {})};
}

struct VisibleList : ::testing::Test {
  // Members are built top down and destroyed bottom up, so the sandbox exists before the App is
  // constructed and outlives it.
  testing_support::DataFolderSandbox sandbox;
  std::shared_ptr<testing_support::NullRenderer> renderer = std::make_shared<testing_support::NullRenderer>();
  std::unique_ptr<App> app =
      std::make_unique<App>(SessionRequest{}, testing_support::NullRenderer::services(renderer));

  // Sets all three filters on every call, so nothing carries over from an earlier case. The
  // defaults, "*" and false, filter nothing out.
  std::vector<std::string> visible(const std::string& query, const char* category = "*", bool downloadedOnly = false) {
    // strncpy below writes at most size() - 1 bytes, so the zero put in the last byte here is what
    // ends a query that fills the field.
    app->searchText.fill('\0');
    std::strncpy(app->searchText.data(), query.c_str(), app->searchText.size() - 1);
    app->selectedCategory = category;
    app->downloadedOnly = downloadedOnly;
    app->refreshVisible();
    std::vector<std::string> ids;
    // The indices are positions in the App's own catalog, which is ordered differently from the
    // list passed in.
    for (std::int32_t i : app->visibleIndices) ids.push_back(app->catalog[static_cast<std::size_t>(i)].id);
    return ids;
  }
};

using Ids = std::vector<std::string>;

TEST_F(VisibleList, RuleCases) {
  app->installCatalog(catalog());
  app->downloaded.emplace("wood_05", 1);  // downloaded at 4K only
  const Ids all = {"film_01", "dust_02", "metal_03", "wood_05", "long_06", "paper_04"};

  struct Case {
    const char* what;
    std::string query;
    const char* category;
    bool downloadedOnly;
    Ids expected;
  };
  // The query of 126 z and a y guards against a cut: losing its last byte would leave 126 z, which
  // long_06 contains.
  const Case cases[] = {
      {"no filter: the whole catalog in its order", "", "*", false, all},
      {"capitals fold to their small letters", "DE HIERRO", "*", false, {"metal_03"}},
      {"only A-Z fold: \xc3\x93XIDO does not find \xc3\xb3xido", "\xc3\x93XIDO", "*", false, {}},
      {"the accented query as written finds it", "\xc3\xb3xido", "*", false, {"metal_03"}},
      {"accents are not folded away", "oxido", "*", false, {}},
      {"two words across the name/id boundary", "DUST FILM", "*", false, {"film_01"}},
      {"the same words apart in the haystack", "storm film", "*", false, {}},
      {"a tag", "analog", "*", false, {"film_01"}},
      {"a substring of an id", "er_0", "*", false, {"paper_04"}},
      {"a word that is name, tag and category", "film", "*", false, {"film_01", "dust_02", "long_06"}},
      {"no match across two entries' haystacks", "film \xc3\xb3xido", "*", false, {}},
      {"one blank is in every haystack", " ", "*", false, all},
      {"two blanks meet only where the category is empty", "  ", "*", false, {"paper_04"}},
      {"a 127-byte query, the longest the field holds", longQuery, "*", false, {"long_06"}},
      {"127 bytes whose last one differs", std::string(126, 'z') + "y", "*", false, {}},
      {"a category, exactly", "", "Film", false, {"film_01", "long_06"}},
      {"category names keep their case", "", "film", false, {}},
      {"the uncategorised row", "", "", false, {"paper_04"}},
      {"the uncategorised row and text", "vintage", "", false, {"paper_04"}},
      {"category and text together", "dust", "Film", false, {"film_01"}},
      {"downloaded only: a 4K-only download counts", "", "*", true, {"wood_05"}},
      {"downloaded only with text", "roble", "*", true, {"wood_05"}},
      {"downloaded only with text it lacks", "dust", "*", true, {}},
      {"downloaded only in another category", "", "Film", true, {}},
  };
  for (const Case& c : cases) {
    // EXPECT lets the remaining cases run after a failure, and the case's text says which one
    // failed.
    EXPECT_EQ(visible(c.query, c.category, c.downloadedOnly), c.expected) << c.what;
  }
}

TEST_F(VisibleList, ANewCatalogIsSearchedAsItIs) {
  app->installCatalog(catalog());
  // Searching before the swap gives the App the chance to keep search text from the first catalog,
  // which the later searches would expose.
  ASSERT_EQ(visible("dust film"), Ids{"film_01"});
  // The same number of entries, other texts: what the search finds follows the new catalog.
  std::vector<TextureInfo> next = catalog();
  next[0].name = "Clean";
  // A single tag holding both words: dust_02 had "dust" and "film" before, but never side by side.
  next[1].tags = {"dust film"};
  app->installCatalog(std::move(next));
  EXPECT_EQ(visible("dust film"), Ids{"dust_02"});
  EXPECT_EQ(visible("clean"), Ids{"film_01"});
}

}  // namespace
