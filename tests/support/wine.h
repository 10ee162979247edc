// Facts about, and switches of, the platform the tests run on.
#pragma once

#include <windows.h>

#include <string>

namespace testsupport {

inline bool RunningUnderWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

// Under Wine, keeps one system DLL from loading in the processes of one
// program (by its file name) for a scope, through Wine's per-program DLL
// overrides. Windows has no such switch; tests skip these cases there.
class ScopedDisabledDll {
 public:
  ScopedDisabledDll(const std::string& programFileName, const char* dll)
      : key_("Software\\Wine\\AppDefaults\\" + programFileName) {
    HKEY overrides = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, (key_ + "\\DllOverrides").c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &overrides, nullptr) == ERROR_SUCCESS) {
      set_ = RegSetValueExA(overrides, dll, 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1) == ERROR_SUCCESS;
      RegCloseKey(overrides);
    }
  }
  ~ScopedDisabledDll() { RegDeleteTreeA(HKEY_CURRENT_USER, key_.c_str()); }
  ScopedDisabledDll(const ScopedDisabledDll&) = delete;
  ScopedDisabledDll& operator=(const ScopedDisabledDll&) = delete;

  bool set() const { return set_; }

 private:
  std::string key_;
  bool set_ = false;
};

}  // namespace testsupport
