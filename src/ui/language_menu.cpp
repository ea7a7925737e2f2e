// The language button's menu and the switch: saved in the settings, then every text, the
// title and, between English and Chinese, the skin follow at once. Window thread.
#include <windows.h>

#include "base/log.h"
#include "base/process.h"
#include "ini/language_keys.h"
#include "ui/ui_text.h"
#include "ui/window_news.h"
#include "ui/window_state.h"

void offerVoicePack(LauncherWindow& w, const std::wstring& code);

// The menu's command ids: one per language from kFirstLocaleCommand in the locale order,
// then the repair.
constexpr int kFirstLocaleCommand = 100;
constexpr int kRepairCommand = 200;

void showLanguageMenu(LauncherWindow& w) {
  HMENU menu = CreatePopupMenu();
  const int current = localeIndex(uiLocale);
  for (int i = 0; i < kLocaleCount; ++i)
    AppendMenuW(menu, MF_STRING | (i == current ? MF_CHECKED : 0), kFirstLocaleCommand + i, localeMenuName(i));
  // The repair run, at hand where the settings are too.
  const bool idle = repairAvailable(w);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING | (idle ? 0 : MF_GRAYED), kRepairCommand, uiText(L"校验并修复游戏文件"));
  POINT at = toScreenPixels(w, {layout::kLanguage.left, layout::kLanguage.bottom});
  ClientToScreen(w.window, &at);
  const int chosen = static_cast<int>(
      TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, w.window, nullptr));
  DestroyMenu(menu);
  if (chosen >= kFirstLocaleCommand && chosen < kFirstLocaleCommand + kLocaleCount)
    switchLanguage(w, chosen - kFirstLocaleCommand);
  if (chosen == kRepairCommand && idle) startRepair(w);
}

bool repairAvailable(const LauncherWindow& w) { return !w.workerThread && !previewMode && !w.settings.localTest; }

void startRepair(LauncherWindow& w) {
  logPrintf("repair from the window: every file is checked again");
  restartUpdate(w, true);
}

void switchLanguage(LauncherWindow& w, int locale) {
  const std::wstring code = localeCode(locale);
  if (!previewMode && !saveLocale(code)) {
    MessageBoxW(w.window, uiText(L"无法保存语言设置，请检查游戏目录是否可写。"), uiText(L"OrvaneFerrow"),
                MB_OK | MB_ICONWARNING);
    return;
  }
  const bool wasEnglish = englishUi();
  uiLocale = code;
  w.settings.locale = code;
  if (wasEnglish != englishUi()) {
    reloadSkin(w);  // the background and the button art follow
    if (w.hooks.webNews.languageChanged)  // web news in the other language
      w.hooks.webNews.languageChanged(wasEnglish, w.settings, w.window);
  }
  setWindowTitle(w);
  rebuildWindowNews(w);
  w.focusItem = WindowItem::Language;
  w.focusIndex = -1;
  offerVoicePack(w, code);
  invalidate(w);
}

// A language whose voice pack is there to download but neither installed nor chosen:
// one more run lets the update offer it.
void offerVoicePack(LauncherWindow& w, const std::wstring& code) {
  const int pack = voicePackForLanguage(code);
  const UpdateProgress& p = w.shownProgress;
  const ResourcesInfo& r = p.resources;
  if (previewMode || pack < 0 || w.settings.voiceChoice[pack] != -1 || !p.resourcesReceived || !r.hdValid ||
      !r.voiceValid || w.workerThread || r.voiceAvailable[pack] == 0 || r.voiceInstalled[pack])
    return;
  logPrintf("p1084: the new language speaks voice pack %d: checking again", pack);
  restartUpdate(w);
}
