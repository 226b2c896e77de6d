// The program's single application object. Only the UI thread touches it; background jobs work
// on copies and answer through App::Shared.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "explorer/app/frame_schedule.h"
#include "explorer/app/user_lists.h"
#include "explorer/preview/preview_view.h"
#include "explorer/preview/thumbnail_image.h"
#include "explorer/service/catalog_types.h"
#include "explorer/service/download_request.h"
#include "explorer/service/service_errors.h"
#include "explorer/session/session_request.h"
#include "explorer/shell/renderer_services.h"

struct ThumbnailRun;

// A picture the grid wants loaded: the catalog position, whether its entry had a picture before
// (then it comes from the disk cache, or from jpeg when the cache could not keep it).
struct ThumbnailRequest {
  std::size_t position = 0;
  bool reload = false;
  std::shared_ptr<const std::string> jpeg;
};

// Runs on the UI thread at the start of a later frame; may be empty.
using UiTask = std::function<void()>;
// Runs on a background thread of its own and hands back a UiTask (empty when nothing is to do).
using Job = std::function<UiTask()>;

// Orders (id, quality) pairs and lets them be looked up by a string_view id without a copy.
struct IdQualityLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    const std::string_view left(a.first), right(b.first);
    return left != right ? left < right : a.second < b.second;
  }
};

struct App {
  // The only state background threads share with the UI thread.
  struct Shared {
    std::mutex mutex;  // guards uiTasks and wake
    std::deque<UiTask> uiTasks;
    // Ends the frame loop's wait for input; set by the shell, called after each hand-back.
    std::function<void()> wake;
    std::atomic<std::uint64_t> downloadDone{0};   // bytes received by the running download
    std::atomic<std::uint64_t> downloadTotal{0};  // bytes expected
    std::atomic<bool> downloadCancel{false};      // the user asked to cancel it
  };

  // frameDisplay: the frame's display bytes when the caller has made them already
  // (vlv::rgbToDisplayPixels of the session's frame); empty, the constructor makes them.
  App(SessionRequest session, RendererServices services, std::vector<std::uint8_t> frameDisplay = {});

  // One frame: runs the handed-back tasks, then draws the window's contents.
  void frame();
  // Starts the job on a detached thread of its own. UI thread only.
  void runJob(Job job);
  // Runs the tasks handed back so far, in their order; tasks added meanwhile wait for the next frame.
  void drainUiTasks();

  // After a frame is drawn: seconds until the next one is needed (0 at once, untilEvent when
  // only input or a hand-back can change the picture). shellEvent: the shell saw a resize or a
  // repaint request before this frame.
  double secondsUntilNextFrame(bool shellEvent);
  // Input or a hand-back is waiting for a frame: what ends the loop's wait, besides its deadline.
  bool frameWanted();
  FrameSchedule frameSchedule;
  bool handBacksRan = false;  // the last drainUiTasks ran at least one

  // Catalog: the job's completion and the install (once per run), lookup by id.
  void completeCatalog(std::vector<TextureInfo> list, const ServiceResult& fetch, bool offline);
  void installCatalog(std::vector<TextureInfo> list);
  // The catalog job on a thread of its own; its completion installs the catalog.
  void startCatalogJob();
  // "Try again" in the offline and the no-catalog states: the catalog job once more. A catalog the
  // service gives is installed as at start; a failure leaves everything as it was. Nothing is
  // started while a retry runs.
  void startCatalogRetry();
  bool catalogRetryRunning = false;
  // The "Try again" control, shown while the catalog did not come from the service.
  bool canRetryCatalog() const { return catalogLoaded && (catalogOffline || !catalogError.empty()); }
  void drawRetryButton();
  const TextureInfo* findTexture(std::string_view id) const;
  // Four detached workers load every entry's thumbnail, from the disk cache or the service.
  void startThumbnailWorkers();
  // The workers of the current run take nothing more: what they hold ends, their sweep stops.
  void endThumbnailRun();
  // The pictures the grid wants now, nearest first, in place of what it wanted before and no
  // worker has taken yet; workers start again when they had ended.
  void requestThumbnails(const std::vector<ThumbnailRequest>& wanted);
  // The pair is in the store (as found at install, or downloaded during this run).
  bool isDownloaded(std::string_view id, int quality) const;
  // Rebuilds visibleIndices from the catalog and the three filters.
  void refreshVisible();
  // The selected texture while its card is among those the grid shows, else null. A selection the
  // filters hide is kept, for when they are cleared, but nothing shows, applies or marks it.
  const TextureInfo* shownSelection() const;
  // What the preview shows: the hovered card's texture, else the shown selection (empty: nothing).
  std::string_view previewedId() const;
  // Enter with the selection hidden or none: the first card shown becomes the selection.
  void selectFirstShown();
  // The quality picked on the texture's card, else the request's.
  int chosenQuality(std::string_view id) const;

  // Downloads, one at a time from downloadQueue; the front request is the running one.
  void enqueueDownload(std::string_view id, int quality, bool applyWhenDone);
  void startNextDownload();
  // The download job's outcome, on the UI thread: status line, result, next download.
  void completeDownload(const TextureInfo& info, int quality, const ServiceResult& result);
  // Apply for the selected texture: the result at once when stored, else download it first.
  void requestApply();
  // Writes result.json for the choice and ends the session; a failed write shows the disk message.
  void writeResult(std::string_view id, int quality);

  // The interface, drawn by frame() in this order; sizes are in pixels.
  void drawWindow();
  void drawHeader();
  void handleShortcuts();
  // Home, End, Page Up and Page Down through the grid: the new position, or -1 when no such key.
  std::int32_t pagingTarget(std::int32_t current, std::int32_t count, bool typing) const;
  void drawSidebar(float width, float height);
  void categoryRow(const std::string& key, const char* label, std::int32_t count);
  void userListRows();
  void drawGrid(float width, float height);
  void keepSearchCaretAtEnd();
  void drawCard(const TextureInfo& entry, float width, float height);
  void drawPreviewPanel(float width, float height);
  // The preview's after picture, composited again only when its key (shown id, mode, fit,
  // opacity) has changed.
  void compositePreview();
  void drawFooter();
  // Makes the entry the selected texture; a new one brings its recommended mode and fit.
  void selectTexture(const TextureInfo& entry);
  // The effect's mode and fit, or the entry's recommendation for a texture the effect does not use.
  void recommendedSettings(const TextureInfo& entry, std::int32_t& mode, std::int32_t& fit) const;
  // The header's language switch: the new language now, and in the lang file for the next run.
  void writeLanguage(bool spanishNow);
  // An item picked in the language list: a change is written, and so is the shown language when
  // the lang file holds no choice.
  void pickLanguage(bool spanishPicked);

  // The user's lists, favourites and recently applied. A job reads them at start; a change that
  // comes before it is back reads them at once, so nothing stored is written over.
  void startUserListsLoad();
  void ensureUserLists();
  void adoptUserLists(UserLists lists);
  bool isFavourite(std::string_view id) const;
  // Marks or unmarks the texture and stores the list; a failed write keeps the change for this run.
  void toggleFavourite(std::string_view id);
  // Ctrl+D: toggles the selected texture, with the search field focused or not. True when pressed.
  bool handleFavouriteKey();
  // A result written: the texture goes to the front of the recent list, which is stored.
  void recordRecent(std::string_view id, int quality);
  // The rows' counts: the catalog entries on each list, whatever the filters.
  void countUserLists();
  // With the Recent row selected: the visible entries that were applied, newest first.
  void orderVisibleByRecent();
  // Which row of the sidebar picks the textures: a category (selectedCategory) or a user's list.
  enum class SidebarList { category, favourites, recent };
  SidebarList sidebarList = SidebarList::category;
  // A row of the sidebar clicked: the grid shows what it picks.
  void chooseSidebarRow(SidebarList list, std::string_view category);
  // The Recent row's cards show the quality each texture was applied at, unless one was picked
  // on its card in this run.
  void restoreRecentQualities();
  // Unmarked while the Favourites row is shown: their cards stay in place, stars hollow, so the
  // grid does not move under the pointer and a second click marks them again. Until a row is chosen.
  std::set<std::string, std::less<>> unmarkedInFavouritesRow;
  UserLists userLists;
  bool userListsLoaded = false;
  std::map<std::string, std::size_t, std::less<>> recentRank;  // id -> place in userLists.recent
  std::int32_t favouriteCount = 0;
  std::int32_t recentCount = 0;

  // VELVRA_FRAME_TIMES, for the benchmarks: a file that gets a line a frame, the microseconds
  // since the frame before began and those of this frame's own work. Unset, nothing is timed.
  std::FILE* frameTimes = nullptr;
  std::chrono::steady_clock::time_point lastFrameStart;

  bool done = false;
  SessionRequest session;
  RendererServices services;
  std::shared_ptr<Shared> shared;
  bool spanish = false;

  std::vector<TextureInfo> catalog;
  std::vector<std::int32_t> visibleIndices;
  // What the search text is matched against: every catalog entry's haystack, A-Z folded, each
  // followed by a NUL byte, and the offset of that NUL. Built by installCatalog; refreshVisible
  // builds it again whenever it does not cover the catalog.
  std::string searchHaystacks;
  std::vector<std::size_t> searchHaystackEnds;
  std::vector<CategoryCount> categories;
  // Transparent comparison: the cards look ids up every frame without making a string.
  std::map<std::string, ThumbnailImage, std::less<>> thumbnails;
  // Ids whose picture is in thumbnails and whose GPU image is still to be made, oldest first.
  std::deque<std::string> pendingUploads;
  // Each frame, right after the hand-backs: the GPU images of the oldest pending thumbnails, as
  // many as fit in the frame's upload budget (at least one).
  void uploadPendingThumbnails();
  // Each frame before the uploads, while no draw list refers to an image: beyond thumbnailLimit,
  // the entries longest out of the grid's load window give up their pixels and GPU image. The
  // hovered and selected ones keep theirs.
  void releaseFarThumbnails();
  // From the grid, each frame: stamps the cards of the visible positions [begin, end) of
  // visibleIndices and of margin positions on each side, and asks for those without a picture.
  void loadThumbnailsNear(std::size_t begin, std::size_t end, std::size_t margin);
  std::uint64_t frameCount = 0;
  // Ids whose entry has pixels, in the order they got them.
  std::vector<std::string> residentThumbnails;
  std::size_t thumbnailLimit = 64;
  // Ids asked of the workers and not handed back yet.
  std::set<std::string, std::less<>> thumbnailsInFlight;
  // Ids whose picture could not be had this run: no card asks for them again.
  std::set<std::string, std::less<>> unavailableThumbnails;
  std::shared_ptr<ThumbnailRun> thumbnailRun;
  std::set<std::pair<std::string, int>, IdQualityLess> downloaded;
  std::map<std::string, int, std::less<>> qualityChoice;
  bool catalogLoaded = false;
  bool catalogOffline = false;
  std::string catalogError;

  std::array<char, 128> searchText{};
  std::string selectedCategory = "*";
  bool downloadedOnly = false;
  std::string selectedId;
  std::string hoveredId;
  bool scrollToSelection = true;
  bool focusSearch = false;
  // Frames left for the search field, focused by type-ahead, to take its caret to the end.
  int searchCaretFrames = 0;
  std::int32_t gridColumns = 1;
  // Whole rows of cards the grid's view held in the last drawn frame (at least 1): a page.
  std::int32_t gridPageRows = 1;
  // A tooltip is hovered and its delay has not run out: the frame loop keeps drawing until it shows.
  bool tooltipPending = false;
  // For the item under the pointer: the tooltip once ready (the GUI library's tooltip hover test,
  // with its delay run out), else a pending one. An empty text has no tooltip.
  void showTooltip(bool ready, const std::string& text);
  // The tooltip texts shown in the last frame and in this one: a tooltip that has just appeared
  // is laid out hidden in its first frame and drawn in the next.
  std::string tooltipShown;
  std::string tooltipThisFrame;

  std::int32_t previewMode = 2;
  std::int32_t previewFit = 0;
  float previewOpacity = 80.0f;  // percent
  bool opacityTouched = false;
  GpuImage frameImage = 0;
  GpuImage previewImage = 0;
  std::string previewKey;
  float splitPos = 0.5f;  // the divider, as a fraction of the picture's rectangle on screen
  // Where the stage's last press found the divider: the first click of a double-click moves it,
  // and the double-click, which returns the view to fit, puts it back.
  float splitBeforePress = 0.5f;
  bool pressMovesDivider = false;  // the stage's current press drags the divider
  // Kept when the shown texture changes: the same spot is compared across textures.
  PreviewView previewView;

  std::deque<DownloadRequest> downloadQueue;
  bool downloadRunning = false;
  std::int32_t autoQueuedCount = 0;
  StatusMessage status;
  // The status message in the language shown now.
  std::string statusText() const { return statusMessageText(status, spanish); }
  bool statusIsError() const { return status.isError(); }
};

// Hands a task to the UI thread from any thread and wakes the frame loop; an empty task is dropped.
void postUiTask(App::Shared& shared, UiTask task);
// The shell's way to end its frame loop's wait; callable from any thread.
void setFrameLoopWake(App::Shared& shared, std::function<void()> wake);
