// The language button's menu and the switch: saved in the settings, then every text, the
// title and, between English and Chinese, the skin follow at once. Window thread.
#include <windows.h>

#include "base/log.h"
#include "base/process.h"
#include "ui/ui_text.h"
#include "ui/window_state.h"

void showLanguageMenu(LauncherWindow& w) {
  HMENU menu = CreatePopupMenu();
  const int current = localeIndex(uiLocale);
  for (int i = 0; i < kLocaleCount; ++i)
    AppendMenuW(menu, MF_STRING | (i == current ? MF_CHECKED : 0), 100 + i, localeMenuName(i));
  POINT at = {830, 309};
  ClientToScreen(w.window, &at);
  const int chosen = static_cast<int>(
      TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, w.window, nullptr));
  DestroyMenu(menu);
  if (chosen >= 100 && chosen <= 103) switchLanguage(w, chosen - 100);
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
  if (wasEnglish != englishUi()) reloadSkin(w);  // the background and the button art follow
  setWindowTitle(w);
  if (w.news.rebuild) w.news.rebuild(w);
  w.focusItem = WindowItem::Language;
  w.focusIndex = -1;
  invalidate(w);
}
