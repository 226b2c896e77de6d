/*
 * Checks which service origins are accepted and which one the program ends up using. The first
 * test feeds spellings straight to isAcceptableServiceOrigin. The second sets VELVRA_SERVICE_URL
 * through setVariable before each call of serviceBaseUrl, so it depends on the process environment
 * and clears the variable when done.
 */
#include "plugin/service_url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// nullptr removes the variable. On Windows _putenv_s removes it for an empty value too, so there
// the "" and nullptr cases are the same state; elsewhere "" leaves it set but empty.
void setVariable(const char* value) {
#ifdef _WIN32
  _putenv_s("VELVRA_SERVICE_URL", value != nullptr ? value : "");
#else
  if (value != nullptr) {
    // The 1 asks setenv to overwrite; with 0 the value of the first case would stay for the later
    // ones.
    setenv("VELVRA_SERVICE_URL", value, 1);
  } else {
    unsetenv("VELVRA_SERVICE_URL");
  }
#endif
}

TEST(ServiceOrigin, HttpsAnywhereHttpOnlyOnLoopback) {
  struct Case {
    const char* origin;
    bool accepted;
  };
  const Case cases[] = {
      {"https://textures.velvra.example", true},
      {"https://localhost:8443", true},
      {"https://127.0.0.1:1", true},
      {"https://cdn-2.example.com:65535", true},
      {"https://[::1]:443", true},
      {"https://[2001:db8::7]", true},
      {"HTTPS://Textures.Example", true},
      {"http://localhost:8080", true},
      {"http://LocalHost", true},
      {"http://127.0.0.1", true},
      {"http://127.255.255.254:9", true},
      {"http://[::1]:9000", true},
      // plain HTTP elsewhere
      {"http://textures.velvra.example", false},
      {"http://128.0.0.1", false},
      {"http://10.0.0.1", false},
      {"http://[::2]", false},
      {"http://127.1", false},
      {"http://0x7f.0.0.1", false},
      {"http://127.0.0.1.example.com", false},
      {"http://localhost.example.com", false},
      // anything after the authority, trailing slash included
      {"https://textures.velvra.example/", false},
      {"https://textures.velvra.example/v1", false},
      {"http://localhost:8080/", false},
      {"https://host?x=1", false},
      {"https://host#top", false},
      {"https://user@host", false},
      {"https://user:pw@host", false},
      {"https://host\\path", false},
      // ports
      {"https://host:", false},
      {"https://host:0", false},
      {"https://host:65536", false},
      {"https://host:443443", false},
      {"https://host:8a", false},
      {"https://host:-1", false},
      // hosts
      {"https://", false},
      {"https://:443", false},
      {"https://-host", false},
      {"https://host-", false},
      {"https://a..b", false},
      {"https://.host", false},
      {"https://host.", false},
      {"https://ho st", false},
      {"https://caf\xc3\xa9.example", false},
      {"https://[::1", false},
      {"https://[]", false},
      {"https://[zz::1]", false},
      {"https://[::1]x", false},
      // schemes and spelling
      {"", false},
      {"ftp://localhost", false},
      {"file:///etc/passwd", false},
      {"https//host", false},
      {"https:/host", false},
      {" https://host", false},
      {"https://host ", false},
      {"https://host\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(vlv::isAcceptableServiceOrigin(c.origin), c.accepted) << '"' << c.origin << '"';
}

// A variable that holds an unacceptable origin gives an empty base instead of the default, so a
// mistyped mirror does not silently send requests elsewhere. An empty variable counts as unset.
TEST(ServiceBaseUrl, VariableOverridesAndNeverFallsBack) {
  struct Case {
    const char* variable;  // nullptr: unset
    const char* base;      // nullptr: the build's default
  };
  const Case cases[] = {
      {"https://mirror.example:8443", "https://mirror.example:8443"},
      {"http://127.0.0.1:5000", "http://127.0.0.1:5000"},
      {"http://mirror.example", ""},
      {"https://mirror.example/", ""},
      {"garbage", ""},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    setVariable(c.variable);
    const std::string base = vlv::serviceBaseUrl();
    if (c.base != nullptr) {
      EXPECT_EQ(base, c.base) << (c.variable ? c.variable : "(unset)");
    } else {
      // The default's exact text is left open here; it must pass the same origin check and start
      // with lower-case https, so a loopback HTTP default fails.
      EXPECT_TRUE(vlv::isAcceptableServiceOrigin(base)) << base;
      EXPECT_EQ(base.rfind("https://", 0), 0u) << base;
    }
  }
  // The environment belongs to the whole process, so a value left here would reach tests that run
  // later.
  setVariable(nullptr);
}

}  // namespace
