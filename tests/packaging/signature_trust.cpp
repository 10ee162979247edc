// signature_trust.exe FILE...
// Asks WinVerifyTrust, as Windows asks it before it runs a downloaded
// program, whether each file carries a good Authenticode signature, and
// prints one line per file: the answer as 8 hexadecimal digits (0 for a
// good signature, else an HRESULT such as TRUST_E_NOSIGNATURE), a space,
// the file's name. The policy is the generic one for files
// (WINTRUST_ACTION_GENERIC_VERIFY_V2), with no window and no revocation
// check, so that the answer needs no user and no network. Exit status 0
// when every file was asked about, 2 on a usage error.
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring Wide(const char* text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(length > 0 ? length : 1, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
  return wide;
}

LONG VerifyFile(const char* path) {
  const std::wstring wide = Wide(path);
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = wide.c_str();

  WINTRUST_DATA data = {};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;

  GUID policy = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG answer = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &data);
  // The verification keeps state until it is closed.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &data);
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: signature_trust.exe FILE...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::printf("%08lX %s\n", static_cast<unsigned long>(VerifyFile(argv[i])), argv[i]);
  }
  return 0;
}
