// Installing a catalog into the App and the filter rule over it. The App is built with the test
// environment's service address, a closed loopback port, so its own catalog job fails at once.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "explorer/app/app.h"
#include "plugin/file_services.h"
#include "plugin/texture_store.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/null_renderer.h"
#include "tests/support/unlistable_folder.h"

namespace {

// Fills a TextureInfo directly, without the parser, so entries with an empty name or category are
// easy to make.
TextureInfo entry(std::string id, std::string category, std::string name = "", std::vector<std::string> tags = {}) {
  TextureInfo t;
  t.id = std::move(id);
  t.category = std::move(category);
  t.name = std::move(name);
  t.tags = std::move(tags);
  for (int q = 0; q < 2; ++q) {
    // Quality 0 becomes 1920 x 1080 with 1000 bytes, quality 1 becomes 3840 x 2160 with 1001. The
    // digests are placeholders that do not match the payload stored below, unless a test sets the
    // real one.
    t.qualities[q] = {1920 * (q + 1), 1080 * (q + 1), 1000u + static_cast<unsigned>(q), std::string(64, q ? 'b' : 'a')};
  }
  return t;
}

// Members are destroyed in reverse order, so the App goes before the renderer and the sandbox
// folder it was built on. Keep sandbox first and app last.
struct CatalogInstall : ::testing::Test {
  testing_support::DataFolderSandbox sandbox;
  std::shared_ptr<testing_support::NullRenderer> renderer = std::make_shared<testing_support::NullRenderer>();
  std::unique_ptr<App> app;

  void SetUp() override {
    SessionRequest request;
    // The selection the App starts from; tests decide whether the installed catalog contains this
    // id.
    request.currentId = "stone_02";
    // Assigning here also serves a second call from within a test: the new App is built first,
    // then the old one is destroyed.
    app = std::make_unique<App>(std::move(request), testing_support::NullRenderer::services(renderer));
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const TextureInfo& t : app->catalog) out.push_back(t.id);
    return out;
  }
  std::vector<std::string> visibleIds() const {
    std::vector<std::string> out;
    // visibleIndices holds positions in catalog, not ids, so the two must belong to the same
    // install.
    for (std::int32_t i : app->visibleIndices) out.push_back(app->catalog[static_cast<std::size_t>(i)].id);
    return out;
  }
};

TEST_F(CatalogInstall, OrderCategoriesAndSelection) {
  // tex_b, the one without a category, moves to the end; the others keep the order given and are
  // not grouped by category.
  app->installCatalog({entry("tex_a", "b"), entry("tex_b", ""), entry("tex_c", "a"), entry("tex_d", "b"),
                       entry("tex_e", "B")});
  EXPECT_TRUE(app->catalogLoaded);
  EXPECT_EQ(ids(), (std::vector<std::string>{"tex_a", "tex_c", "tex_d", "tex_e", "tex_b"}));
  ASSERT_EQ(app->categories.size(), 4u);
  // Category names sort by byte value, so "B" comes before "a", and the empty name goes last. "B"
  // and "b" are counted apart.
  const std::pair<std::string, int> expected[] = {{"B", 1}, {"a", 1}, {"b", 2}, {"", 1}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(app->categories[i].name, expected[i].first);
    EXPECT_EQ(app->categories[i].count, expected[i].second);
  }
  EXPECT_EQ(visibleIds(), ids()) << "no filter: everything, in catalog order";
  EXPECT_EQ(app->selectedId, "") << "the selected id is not in this catalog";
}

// Both entries share an id and differ in name, which shows which of them a lookup returns. The
// lookup is case-sensitive.
TEST_F(CatalogInstall, SelectionKeptWhenPresentAndFirstDuplicateFound) {
  TextureInfo first = entry("stone_02", "rock", "First");
  TextureInfo second = entry("stone_02", "rock", "Second");
  app->installCatalog({first, second});
  EXPECT_EQ(app->selectedId, "stone_02");
  ASSERT_NE(app->findTexture("stone_02"), nullptr);
  EXPECT_EQ(app->findTexture("stone_02")->name, "First");
  EXPECT_EQ(app->findTexture("Stone_02"), nullptr);
}

TEST_F(CatalogInstall, StoreFilesMatchedByTheirHeaderDigest) {
  TextureInfo same = entry("wood_01", "wood");
  TextureInfo changed = entry("wood_02", "wood");
  const std::string payload = "texture bytes";
  // The real digest of the payload makes quality 1 of wood_01 match its stored file. wood_02 keeps
  // its placeholder, so its file exists but does not count.
  same.qualities[1].sha256 = vlv::sha256Hex(payload);
  ASSERT_TRUE(vlv::writeFileAtomic(vlv::storePath("wood_01", 1), vlv::buildStoreFile(payload)));
  ASSERT_TRUE(vlv::writeFileAtomic(vlv::storePath("wood_02", 0), vlv::buildStoreFile(payload)));
  app->installCatalog({same, changed});
  EXPECT_TRUE(app->isDownloaded("wood_01", 1));
  EXPECT_FALSE(app->isDownloaded("wood_01", 0));
  EXPECT_FALSE(app->isDownloaded("wood_02", 0)) << "the service's texture changed since it was stored";
}

// Run as a CTest entry of its own (tests/CMakeLists.txt), reported skipped where a folder cannot
// be made unlistable. Each entry is then opened by its own name.
TEST_F(CatalogInstall, StoreFilesInAFolderThatCannotBeListedStillCount) {
  TextureInfo stored = entry("wood_01", "wood");
  const std::string payload = "texture bytes";
  stored.qualities[0].sha256 = vlv::sha256Hex(payload);
  // Written while the folder can still be listed, and before the install that has to find it.
  ASSERT_TRUE(vlv::writeFileAtomic(vlv::storePath("wood_01", 0), vlv::buildStoreFile(payload)));
  {
    // The inner block ends the guard's life right after the install, so the folder is blocked just
    // for the step under test.
    testing_support::UnlistableFolder unlistable(vlv::cacheFolder());
    if (!unlistable.effective()) GTEST_SKIP() << "every folder can be listed here";
    app->installCatalog({stored, entry("wood_02", "wood")});
  }
  EXPECT_TRUE(app->isDownloaded("wood_01", 0));
  EXPECT_FALSE(app->isDownloaded("wood_01", 1));
  EXPECT_FALSE(app->isDownloaded("wood_02", 0));
}

// A successful result gives neither the offline flag nor an error. A failed one gives the offline
// flag when the last argument is true, and an error text when it is false.
TEST_F(CatalogInstall, CompletionStates) {
  app->completeCatalog({entry("tex_a", "x")}, {true, {}}, false);
  EXPECT_FALSE(app->catalogOffline);
  EXPECT_EQ(app->catalogError, "");

  // A new App for the next outcome, so that flags and texts of the previous one cannot carry over.
  SetUp();
  app->completeCatalog({entry("tex_a", "x")}, {false, "network"}, true);
  EXPECT_TRUE(app->catalogOffline);
  EXPECT_EQ(app->catalogError, "");
  EXPECT_EQ(app->catalog.size(), 1u);

  SetUp();
  app->spanish = false;
  app->completeCatalog({}, {false, "network"}, false);
  EXPECT_FALSE(app->catalogOffline);
  EXPECT_EQ(app->catalogError, "Can't reach the Velvra server. Check your internet connection.");
  // Loading counts as finished even though it failed and brought no entries.
  EXPECT_TRUE(app->catalogLoaded);

  SetUp();
  app->spanish = true;
  app->completeCatalog({}, {false, "bad_data"}, false);
  EXPECT_EQ(app->catalogError, "Los datos recibidos están dañados. Inténtalo de nuevo.");
}

TEST_F(CatalogInstall, VisibleListFilters) {
  app->installCatalog({entry("oak_01", "Wood", "Roble Ahumado", {"Warm", "grain"}),
                       entry("slate_02", "Stone", "Slate", {"cold"}),
                       entry("pine_03", "Wood", "Pino claro"),
                       entry("misc_04", "", "Café", {"brown paper"})});
  // Entered by hand, with no file behind it. Having quality 1 alone is enough for the
  // downloadedOnly filter.
  app->downloaded.emplace("pine_03", 1);
  struct Case {
    const char* category;
    bool downloadedOnly;
    const char* search;
    std::vector<std::string> visible;
  };
  // "*" means all categories, while "" selects the entries without one. Search looks for the term
  // as one piece in joined text where the id follows the name: "ahumado oak" is found in "Roble
  // Ahumado" plus "oak_01", but "ahumado grain" is not, as other text stands between. Case is
  // ignored for ASCII letters only, so an upper-case accented letter does not find "Café".
  const Case cases[] = {
      {"*", false, "", {"oak_01", "slate_02", "pine_03", "misc_04"}},
      {"Wood", false, "", {"oak_01", "pine_03"}},
      {"wood", false, "", {}},
      {"", false, "", {"misc_04"}},
      {"*", true, "", {"pine_03"}},
      {"Stone", true, "", {}},
      {"*", false, "ROBLE", {"oak_01"}},
      {"*", false, "warm", {"oak_01"}},
      {"*", false, "e ah", {"oak_01"}},
      {"*", false, "ahumado grain", {}},
      {"*", false, "ahumado oak", {"oak_01"}},
      {"*", false, "_0", {"oak_01", "slate_02", "pine_03", "misc_04"}},
      {"*", false, "wood", {"oak_01", "pine_03"}},
      {"*", false, "caf\xc3\xa9", {"misc_04"}},
      {"*", false, "cafe", {}},
      {"*", false, "CAF\xc3\x89", {}},
      {"*", false, "paper", {"misc_04"}},
      {"*", false, " ", {"oak_01", "slate_02", "pine_03", "misc_04"}},
      {"*", false, "  ", {"misc_04"}},  // no category: two blanks meet in its haystack
  };
  // All cases share one App, so each sets all three filter fields anew.
  for (const Case& c : cases) {
    app->selectedCategory = c.category;
    app->downloadedOnly = c.downloadedOnly;
    // strncpy fills the rest of the range with zeros, so nothing of a longer earlier term is left
    // behind.
    std::strncpy(app->searchText.data(), c.search, app->searchText.size() - 1);
    // The fields are just inputs; visibleIndices is compared after this call has applied them.
    app->refreshVisible();
    EXPECT_EQ(visibleIds(), c.visible) << '[' << c.category << "] only=" << c.downloadedOnly << " \"" << c.search << '"';
  }
}

}  // namespace
