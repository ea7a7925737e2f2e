// Writes and reads shortcut files for the end-to-end tests, through the shell's own
// shortcut object (not the launcher's code):
//   kvlnk make <file.lnk> <target> [<icon path> <icon index>]   a shortcut to target
//   kvlnk read <file.lnk>    prints target=, workdir=, icon=path,index and description=
//                            lines (UTF-8); exit 1 when the file is no readable shortcut
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  return out;
}

struct Link {
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  Link() {
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))))
      link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  }
  ~Link() {
    if (file) file->Release();
    if (link) link->Release();
  }
};

int make(int argc, wchar_t** argv) {
  Link l;
  if (!l.file) return 1;
  l.link->SetPath(argv[3]);
  if (argc >= 6) l.link->SetIconLocation(argv[4], _wtoi(argv[5]));
  HRESULT hr = l.file->Save(argv[2], TRUE);
  if (FAILED(hr)) std::printf("save failed 0x%08lX\n", static_cast<unsigned long>(hr));
  return SUCCEEDED(hr) ? 0 : 1;
}

int read(const wchar_t* path) {
  Link l;
  if (!l.file || FAILED(l.file->Load(path, STGM_READ))) return 1;
  wchar_t text[1024] = {};
  int index = 0;
  l.link->GetPath(text, 1024, nullptr, SLGP_RAWPATH);
  std::printf("target=%s\n", utf8(text).c_str());
  text[0] = L'\0';
  l.link->GetWorkingDirectory(text, 1024);
  std::printf("workdir=%s\n", utf8(text).c_str());
  text[0] = L'\0';
  l.link->GetIconLocation(text, 1024, &index);
  std::printf("icon=%s,%d\n", utf8(text).c_str(), index);
  text[0] = L'\0';
  l.link->GetDescription(text, 1024);
  std::printf("description=%s\n", utf8(text).c_str());
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring verb = argv[1];
  int rc = 2;
  if (verb == L"make" && argc >= 4) rc = make(argc, argv);
  if (verb == L"read") rc = read(argv[2]);
  std::fflush(stdout);
  CoUninitialize();
  return rc;
}
