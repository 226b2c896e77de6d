// Test helper for the Windows build under Wine: adds the certificates of a PEM file to the
// current user's Root store, so that WinHTTP trusts the local texture service's test CA.
//   trust_ca.exe CA.pem      (a Windows path, e.g. Z:\...\ca.pem; exit code 0 when added)
// Adding the same certificate again replaces it, so running it before every test is harmless.
// Needs no administrator rights. On a real Windows machine the system asks for confirmation.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust_ca CA.pem\n");
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (pem.empty()) {
    std::fprintf(stderr, "trust_ca: cannot read %ls\n", argv[1]);
    return 1;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) {
    std::fprintf(stderr, "trust_ca: cannot open the Root store (%lu)\n", GetLastError());
    return 1;
  }
  int added = 0;
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  const std::string end = "-----END CERTIFICATE-----";
  for (std::size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
    const std::size_t stop = pem.find(end, at);
    if (stop == std::string::npos) break;
    const std::string block = pem.substr(at, stop + end.size() - at);
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                             &size, nullptr, nullptr) &&
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_REPLACE_EXISTING,
                                         nullptr)) {
      ++added;
    } else {
      std::fprintf(stderr, "trust_ca: a certificate was refused (%lu)\n", GetLastError());
    }
  }
  CertCloseStore(store, 0);
  if (added == 0) {
    std::fprintf(stderr, "trust_ca: no certificate added from %ls\n", argv[1]);
    return 1;
  }
  return 0;
}
