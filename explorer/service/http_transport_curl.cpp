// platformHttpRequest on libcurl (OpenSSL), behaving like the WinHTTP transport of the Windows build:
// one easy handle per call, TLS 1.2 or newer with peer and host verification, HTTP/2 where the
// server offers it and HTTP/1.1 otherwise, no redirects, no cookie engine, user agent "Velvra",
// 10 s to connect, 20 s without data ends the transfer, the body capped, progress once per
// received chunk, stop asked ten times a second.
//
// Every call's transfer runs on one multi handle, on a thread of its own: its connection cache
// keeps connections open between calls and carries the HTTP/2 streams of calls made at the same
// time over one connection. libcurl reuses connections only within one multi handle, and a multi
// handle is driven by one thread, so each caller hands its transfer over and waits; the
// transfer's callbacks (body, progress, stop) run on that thread while the caller waits.
//
// libcurl and the fifty libraries it brings are loaded by the first request, on its background
// thread, not by the program's start: the window comes up without waiting for them. Without a
// usable libcurl every request fails as a lost connection.
#include "explorer/service/http_transport_platform.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "plugin/os.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kConnectTimeoutMs = 10000;          // name resolution, TCP and TLS together
constexpr auto kSilenceLimit = std::chrono::seconds(20);  // like WinHTTP's send/receive time-outs
constexpr long kChunkBytes = 64 * 1024;
constexpr int kStopPollMs = 100;
// Connections to one host at most: HTTP/1.1 needs one per request in flight, HTTP/2 carries them
// all on one. Transfers beyond it wait for a free connection.
constexpr long kMaxHostConnections = 8;
// The URL parts must fit the buffers the Windows build cracks the URL into (with their NUL).
constexpr std::size_t kMaxHostUnits = 255;
constexpr std::size_t kMaxPathUnits = 2047;

// The entry points used, found in the loaded libraries.
struct Curl {
  CURLcode (*globalInit)(long);
  CURLU* (*url)();
  CURLUcode (*urlSet)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*urlGet)(const CURLU*, CURLUPart, char**, unsigned int);
  void (*urlCleanup)(CURLU*);
  void (*free)(void*);
  CURL* (*easyInit)();
  void (*easyCleanup)(CURL*);
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easyPerform)(CURL*);
  CURLM* (*multiInit)();
  CURLMcode (*multiCleanup)(CURLM*);
  CURLMcode (*multiAddHandle)(CURLM*, CURL*);
  CURLMcode (*multiRemoveHandle)(CURLM*, CURL*);
  CURLMcode (*multiPerform)(CURLM*, int*);
  CURLMcode (*multiPoll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
  CURLMsg* (*multiInfoRead)(CURLM*, int*);
  CURLMcode (*multiWakeup)(CURLM*);
  CURLMcode (*multiSetopt)(CURLM*, CURLMoption, ...);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
  // From the OpenSSL that libcurl itself uses.
  int (*sslCtxSetCertStore)(SSL_CTX*, X509_STORE*);
};

template <typename Function>
bool bind(void* library, const char* name, Function& to) {
  void* found = library != nullptr ? dlsym(library, name) : nullptr;
  to = reinterpret_cast<Function>(found);
  return found != nullptr;
}

Curl loadCurl(bool& ok) {
  Curl c{};
  // Never closed: handles and callbacks live as long as the process.
  void* curl = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  void* ssl = curl != nullptr ? dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL) : nullptr;
  ok = bind(curl, "curl_global_init", c.globalInit) && bind(curl, "curl_url", c.url) &&
       bind(curl, "curl_url_set", c.urlSet) && bind(curl, "curl_url_get", c.urlGet) &&
       bind(curl, "curl_url_cleanup", c.urlCleanup) && bind(curl, "curl_free", c.free) &&
       bind(curl, "curl_easy_init", c.easyInit) && bind(curl, "curl_easy_cleanup", c.easyCleanup) &&
       bind(curl, "curl_easy_setopt", c.easySetopt) && bind(curl, "curl_easy_getinfo", c.easyGetinfo) &&
       bind(curl, "curl_easy_perform", c.easyPerform) && bind(curl, "curl_multi_init", c.multiInit) &&
       bind(curl, "curl_multi_cleanup", c.multiCleanup) && bind(curl, "curl_multi_add_handle", c.multiAddHandle) &&
       bind(curl, "curl_multi_remove_handle", c.multiRemoveHandle) &&
       bind(curl, "curl_multi_perform", c.multiPerform) && bind(curl, "curl_multi_poll", c.multiPoll) &&
       bind(curl, "curl_multi_info_read", c.multiInfoRead) && bind(curl, "curl_multi_wakeup", c.multiWakeup) &&
       bind(curl, "curl_multi_setopt", c.multiSetopt) && bind(curl, "curl_slist_append", c.slistAppend) &&
       bind(curl, "curl_slist_free_all", c.slistFreeAll) &&
       bind(ssl, "SSL_CTX_set1_cert_store", c.sslCtxSetCertStore);
  ok = ok && c.globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return c;
}

// Written once, inside curlLibrary's call_once; read only by callers it has returned to.
const Curl* lib = nullptr;

// Loads libcurl once, on the first request's thread; nullptr when it cannot be used.
const Curl* curlLibrary() {
  static std::once_flag once;
  static Curl library{};
  std::call_once(once, [] {
    bool ready = false;
    library = loadCurl(ready);
    if (ready) lib = &library;
  });
  return lib;
}

// Length of UTF-8 text in UTF-16 code units (four-byte sequences take two).
std::size_t utf16Units(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { lib->urlCleanup(url); }
};
struct EasyDeleter {
  void operator()(CURL* easy) const { lib->easyCleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { lib->slistFreeAll(list); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { lib->multiCleanup(multi); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;

std::string urlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (lib->urlGet(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string copy(text);
  lib->free(text);
  return copy;
}

// Splits the URL the way the transport will use it; nullptr when it cannot be used.
UrlPtr parseUrl(std::string_view text) {
  UrlPtr url(lib->url());
  if (!url || lib->urlSet(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return nullptr;
  const std::string scheme = urlPart(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return nullptr;
  const std::string host = urlPart(url.get(), CURLUPART_HOST);
  std::string path = urlPart(url.get(), CURLUPART_PATH);
  const std::string query = urlPart(url.get(), CURLUPART_QUERY);
  if (!query.empty()) path += "?" + query;
  if (host.empty() || utf16Units(host) > kMaxHostUnits || utf16Units(path) > kMaxPathUnits) return nullptr;
  return url;
}

struct Transfer {
  CURL* easy = nullptr;
  std::uint64_t maxBytes = 0;
  const ProgressFn* onProgress = nullptr;
  std::string body;
  curl_off_t lastUploaded = 0;
  Clock::time_point lastActivity = Clock::now();
};

std::uint64_t contentLength(CURL* easy) {
  curl_off_t length = -1;
  if (lib->easyGetinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) return 0;
  return static_cast<std::uint64_t>(length);
}

// Returning anything but size ends the transfer as a failure.
std::size_t onBodyChunk(char* data, std::size_t, std::size_t size, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.lastActivity = Clock::now();
  if (size > transfer.maxBytes - transfer.body.size()) return 0;
  if (transfer.body.empty()) {
    const std::uint64_t expected = contentLength(transfer.easy);
    if (expected > 0 && expected <= transfer.maxBytes) transfer.body.reserve(static_cast<std::size_t>(expected));
  }
  transfer.body.append(data, size);
  if (transfer.onProgress != nullptr && *transfer.onProgress &&
      !(*transfer.onProgress)(transfer.body.size(), contentLength(transfer.easy))) {
    return 0;
  }
  return size;
}

std::size_t onHeaderLine(char*, std::size_t, std::size_t size, void* user) {
  static_cast<Transfer*>(user)->lastActivity = Clock::now();
  return size;
}

// Called once the connection stands, before the request goes out: the silence limit starts
// there, as WinHTTP's send and receive time-outs do.
int onConnected(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->lastActivity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Called about once a second even when nothing moves, which makes it the stall watchdog.
int onTick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (uploaded != transfer.lastUploaded) {
    transfer.lastUploaded = uploaded;
    transfer.lastActivity = now;
  }
  return now - transfer.lastActivity >= kSilenceLimit ? 1 : 0;
}

// The CAs every connection trusts: the system's roots, plus the extra bundle that
// VELVRA_CA_FILE names (CURLOPT_CAINFO alone would replace the system bundle instead). Parsing the
// system bundle takes tens of milliseconds, so the store is built once and shared; connections
// only read it. A named bundle that cannot be read fails every request instead of being skipped.
struct TrustStore {
  std::mutex mutex;
  bool built = false;
  std::string extraFile;
  X509_STORE* store = nullptr;  // nullptr: no usable store
};

TrustStore& trustStore() {
  static TrustStore* shared = new TrustStore;  // lives as long as the process
  return *shared;
}

// OpenSSL's default location, or what its variable (SSL_CERT_FILE, SSL_CERT_DIR) names instead.
std::string opensslDefault(const char* variable, const char* location) {
  const char* set = std::getenv(variable);
  return set != nullptr && *set != '\0' ? set : location;
}

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ignored;
  return a == b || std::filesystem::equivalent(a, b, ignored);
}

X509_STORE* buildStore(const char* systemFile, const char* systemFolder, const std::string& extraFile) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  // As curl sets up its own store: an intermediate CA in the store is enough of an anchor.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  // The system's trusted roots as OpenSSL finds them (its variables included), then curl's own
  // bundle and folder where they are other files.
  X509_STORE_set_default_paths(store);
  if (systemFile != nullptr &&
      !sameFile(systemFile, opensslDefault(X509_get_default_cert_file_env(), X509_get_default_cert_file()))) {
    X509_STORE_load_file(store, systemFile);
  }
  if (systemFolder != nullptr &&
      !sameFile(systemFolder, opensslDefault(X509_get_default_cert_dir_env(), X509_get_default_cert_dir()))) {
    X509_STORE_load_path(store, systemFolder);
  }
  if (!extraFile.empty() && X509_STORE_load_file(store, extraFile.c_str()) != 1) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

struct TrustSources {
  std::string systemFile;
  std::string systemFolder;
  std::string extraFile;
};

CURLcode installTrustStore(CURL*, void* sslContext, void* sources) {
  const auto& from = *static_cast<const TrustSources*>(sources);
  TrustStore& shared = trustStore();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (!shared.built || shared.extraFile != from.extraFile) {
    if (shared.store != nullptr) X509_STORE_free(shared.store);  // connections keep their own reference
    shared.store = buildStore(from.systemFile.empty() ? nullptr : from.systemFile.c_str(),
                              from.systemFolder.empty() ? nullptr : from.systemFolder.c_str(), from.extraFile);
    shared.extraFile = from.extraFile;
    shared.built = true;
  }
  if (shared.store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  lib->sslCtxSetCertStore(static_cast<SSL_CTX*>(sslContext), shared.store);
  return CURLE_OK;
}

std::string defaultCaLocation(CURL* easy, CURLINFO which) {
  char* location = nullptr;
  return lib->easyGetinfo(easy, which, &location) == CURLE_OK && location != nullptr ? location : "";
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The caller's headers in order. Headers curl would add of its own accord (WinHTTP adds none of
// them) are removed unless the caller sets them.
bool buildHeaderList(const std::vector<HttpHeader>& headers, ListPtr& list) {
  const auto append = [&list](const std::string& line) {
    curl_slist* grown = lib->slistAppend(list.get(), line.c_str());
    if (grown == nullptr) return false;
    list.release();
    list.reset(grown);
    return true;
  };
  for (const HttpHeader& header : headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    if (!append(header.name + (header.value.empty() ? ";" : ": " + header.value))) return false;
  }
  for (const char* name : {"Accept", "Content-Type", "Expect"}) {
    bool given = false;
    for (const HttpHeader& header : headers) given = given || equalsIgnoringCase(header.name, name);
    if (!given && !append(std::string(name) + ":")) return false;
  }
  return true;
}

bool setMethodAndBody(CURL* easy, std::string_view method, std::string_view body) {
  if (method == "GET" && body.empty()) return lib->easySetopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  if (method == "HEAD" && body.empty()) return lib->easySetopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
  if (!body.empty() || method == "POST") {
    if (lib->easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) != CURLE_OK ||
        lib->easySetopt(easy, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data()) != CURLE_OK) {
      return false;
    }
  }
  if (method == "POST") return true;
  return lib->easySetopt(easy, CURLOPT_CUSTOMREQUEST, std::string(method).c_str()) == CURLE_OK;
}

// Set once an answer has come over HTTP/2.
std::atomic<bool> multiplexed{false};

// The process's one multi handle and the thread that drives it. Never torn down: the program
// ends without waiting for it.
class TransferPool {
 public:
  // Runs the easy handle's transfer to its end, or until stop (asked on the pool's thread about
  // ten times a second) says so.
  CURLcode run(CURL* easy, const StopFn& stop) {
    // A call made from one of the pool's own callbacks cannot wait for the pool.
    if (onPoolThread) return lib->easyPerform(easy);
    Job job{easy, &stop};
    std::unique_lock lock(mutex_);
    if (!started_) {
      started_ = true;
      multi_ = lib->multiInit();
      if (multi_ != nullptr) {
        lib->multiSetopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        lib->multiSetopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections);
        lib->multiSetopt(multi_, CURLMOPT_MAXCONNECTS, kMaxHostConnections);
        if (!vlv::os::startDetachedThread([this] { loop(); })) {
          lib->multiCleanup(multi_);
          multi_ = nullptr;
        }
      }
    }
    if (multi_ == nullptr) return CURLE_FAILED_INIT;
    incoming_.push_back(&job);
    lock.unlock();
    woken_.notify_one();
    lib->multiWakeup(multi_);
    lock.lock();
    finished_.wait(lock, [&] { return job.done; });
    return job.result;
  }

 private:
  struct Job {
    CURL* easy;
    const StopFn* stop;
    CURLcode result = CURLE_FAILED_INIT;
    bool done = false;
  };

  // The caller may return as soon as done is set: nothing of the job is touched after that.
  void finish(Job* job, CURLcode result) {
    lib->multiRemoveHandle(multi_, job->easy);
    {
      const std::lock_guard lock(mutex_);
      job->result = result;
      job->done = true;
    }
    finished_.notify_all();
  }

  void loop() {
    onPoolThread = true;
    std::vector<Job*> active;
    std::vector<Job*> added;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        // Nothing in flight: no wake-ups until a call comes.
        woken_.wait(lock, [&] { return !active.empty() || !incoming_.empty(); });
        added.swap(incoming_);
      }
      for (Job* job : added) {
        if (lib->multiAddHandle(multi_, job->easy) == CURLM_OK) {
          active.push_back(job);
        } else {
          finish(job, CURLE_FAILED_INIT);
        }
      }
      added.clear();
      int running = 0;
      lib->multiPerform(multi_, &running);
      int left = 0;
      while (const CURLMsg* message = lib->multiInfoRead(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        const auto it = std::find_if(active.begin(), active.end(),
                                     [&](const Job* job) { return job->easy == message->easy_handle; });
        if (it == active.end()) continue;
        if (message->data.result == CURLE_OK) {
          long version = 0;
          if (lib->easyGetinfo((*it)->easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
              version == CURL_HTTP_VERSION_2_0) {
            multiplexed.store(true, std::memory_order_relaxed);
          }
        }
        Job* job = *it;
        active.erase(it);
        finish(job, message->data.result);
      }
      for (auto it = active.begin(); it != active.end();) {
        Job* job = *it;
        if (*job->stop && (*job->stop)()) {
          it = active.erase(it);
          finish(job, CURLE_ABORTED_BY_CALLBACK);
        } else {
          ++it;
        }
      }
      if (!active.empty()) lib->multiPoll(multi_, nullptr, 0, kStopPollMs, nullptr);
    }
  }

  static inline thread_local bool onPoolThread = false;
  std::mutex mutex_;  // guards what follows but multi_, which only the pool's thread uses once made
  std::condition_variable woken_;
  std::condition_variable finished_;
  std::vector<Job*> incoming_;
  bool started_ = false;
  CURLM* multi_ = nullptr;
};

TransferPool& transferPool() {
  static auto* pool = new TransferPool;  // lives as long as the process
  return *pool;
}

// The call used a connection kept from an earlier one and got no status line back.
bool onKeptConnectionWithoutAnswer(CURL* easy) {
  long connects = 0;
  long status = 0;
  return lib->easyGetinfo(easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects == 0 &&
         lib->easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 0;
}

}  // namespace

bool httpMultiplexes() { return multiplexed.load(std::memory_order_relaxed); }

HttpResponse platformHttpRequest(std::string_view method, std::string_view url, const std::vector<HttpHeader>& headers,
                                 std::string_view body, std::uint64_t maxBytes, const ProgressFn& onProgress,
                                 const StopFn& stop) {
  if (curlLibrary() == nullptr || method.empty()) return {};
  UrlPtr parsedUrl = parseUrl(url);
  EasyPtr easy(lib->easyInit());
  ListPtr headerList;
  if (!parsedUrl || !easy || !buildHeaderList(headers, headerList)) return {};
  CURL* h = easy.get();

  Transfer transfer;
  transfer.easy = h;
  transfer.maxBytes = maxBytes;
  transfer.onProgress = &onProgress;
  const char* extraCa = std::getenv("VELVRA_CA_FILE");
  const TrustSources trust{defaultCaLocation(h, CURLINFO_CAINFO), defaultCaLocation(h, CURLINFO_CAPATH),
                           extraCa != nullptr ? extraCa : ""};

  bool ok = lib->easySetopt(h, CURLOPT_CURLU, parsedUrl.get()) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_USERAGENT, "Velvra") == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)) == CURLE_OK &&
            // A call made while another's connection is being set up waits to learn whether it
            // can share it, instead of opening one of its own.
            lib->easySetopt(h, CURLOPT_PIPEWAIT, 1L) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_BUFFERSIZE, kChunkBytes) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_HTTPHEADER, headerList.get()) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_WRITEFUNCTION, onBodyChunk) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_PREREQFUNCTION, onConnected) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_PREREQDATA, &transfer) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_XFERINFOFUNCTION, onTick) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK &&
            lib->easySetopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK && setMethodAndBody(h, method, body);
  // The shared store goes in when each TLS context is made, in place of what curl loaded. curl
  // loads only the extra bundle, if any: named, it is part of what a kept connection is matched
  // on, so a connection trusted under one bundle is never reused under another.
  ok = ok && lib->easySetopt(h, CURLOPT_CAINFO, trust.extraFile.empty() ? nullptr : trust.extraFile.c_str()) == CURLE_OK &&
       lib->easySetopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
       lib->easySetopt(h, CURLOPT_SSL_CTX_FUNCTION, installTrustStore) == CURLE_OK &&
       lib->easySetopt(h, CURLOPT_SSL_CTX_DATA, &trust) == CURLE_OK;
  if (!ok) return {};

  transfer.lastActivity = Clock::now();
  CURLcode result = transferPool().run(h, stop);
  // A kept connection can fail a call before any of the answer: the server closed it while it was
  // idle, or an earlier answer left stray bytes on it. A GET or HEAD that fared so is sent once
  // more, on a new connection; it is never the server's answer to this call. A stream that an
  // HTTP/2 server reset is its answer (libcurl itself sends again one the server refused).
  if (result != CURLE_OK && result != CURLE_ABORTED_BY_CALLBACK && result != CURLE_HTTP2 &&
      result != CURLE_HTTP2_STREAM && (method == "GET" || method == "HEAD") &&
      transfer.body.empty() && onKeptConnectionWithoutAnswer(h)) {
    transfer.lastActivity = Clock::now();
    transfer.lastUploaded = 0;
    if (lib->easySetopt(h, CURLOPT_FRESH_CONNECT, 1L) != CURLE_OK) return {};
    result = transferPool().run(h, stop);
  }
  if (result != CURLE_OK) return {};

  long status = 0;
  if (lib->easyGetinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0 || status > 999) return {};
  // Cut short, or longer than announced: truncated either way.
  const std::uint64_t expected = contentLength(h);
  if (expected != 0 && expected != transfer.body.size()) return {};

  HttpResponse response;
  response.status = static_cast<std::int32_t>(status);
  response.body = std::move(transfer.body);
  return response;
}
