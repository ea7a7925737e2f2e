// The interface texts by their simplified Chinese wording: English, Hong Kong and Taiwan.
// Generated mechanically from the product's text tables rather than typed in by hand. The
// Traditional rows left out here are converted at build time (tools/traditional_texts.py);
// a row here overrides that conversion where it reads wrong.
#include "ui/ui_text_tables.h"

// Each row pairs a key with its English text. The key is the exact simplified wording, full-width
// punctuation and line breaks included, so editing a message means changing it at the caller and
// in each table that has it. Placeholders must keep the key's types and order, because the caller
// passes the same arguments in any language: "正在下载 %d/%d" with 3 and 12 reads "Downloading 3/12".
// Some rows take %s and others %ls, and a translation has to keep whichever its key uses.
const UiTextRow kEnglishTexts[] = {
    {L"OrvaneFerrow", L"Orvane Ferrow"},  // 1
    {L"江湖公告", L"News"},  // 2
    {L"查看更多", L"More"},  // 3
    {L"返回公告", L"Back"},  // 4
    {L"分辨率：", L"Resolution:"},  // 5
    {L"窗口模式", L"Windowed"},  // 6
    {L"官方网站", L"Website"},  // 7
    {L"进入游戏", L"Start Game"},  // 8
    {L"版本：", L"Version: "},  // 9
    {L"（预览）", L" (Preview)"},  // 10
    {L"正在检查版本", L"Checking version"},  // 11
    {L"无法连接更新服务器", L"Cannot reach the update server"},  // 12
    {L"更新清单无效，暂时无法更新", L"Invalid update list; cannot update right now"},  // 13
    {L"正在更新登录器", L"Updating the launcher"},  // 14
    {L"正在校验文件", L"Verifying files"},  // 15
    {L"请先关闭游戏再更新", L"Close the game before updating"},  // 16
    {L"正在下载 %d/%d", L"Downloading %d/%d"},  // 17
    {L"更新完成", L"Updated"},  // 18
    {L"更新失败：", L"Update failed: "},  // 19
    {L"登录器更新失败", L"Launcher update failed"},  // 20
    {L"正在整理资源 %d/%d", L"Organizing files %d/%d"},  // 21
    {L"正在整理资源包", L"Organizing resource packs"},  // 22
    {L"正在还原资源文件 %d/%d", L"Restoring files %d/%d"},  // 23
    {L"该公告暂无详细内容。", L"No details for this notice yet."},  // 24
    {L"【公告】 欢迎来到OrvaneFerrow", L"[Notice] Welcome to Orvane Ferrow"},  // 25
    {L"月映Orvane，剑入江湖。\n欢迎来到OrvaneFerrow。", L"Moonlight over Orvane, a sword into the Jianghu.\nWelcome to Orvane Ferrow."},  // 26
    {L"【更新】 客户端更新说明", L"[Update] About client updates"},  // 27
    {L"启动器会自动检查并更新客户端。\n更新进度与状态显示在下方，如果连接失败，请检查网络后重新打开启动器。", L"The launcher checks for client updates and installs them automatically.\nProgress is shown below. If the connection fails, check your network and reopen the launcher."},  // 28
    {L"【指引】 新手入门指南", L"[Guide] Getting started"},  // 29
    {L"请选择合适的分辨率和窗口模式，然后点击「进入游戏」。\n还没有账号的玩家，可在游戏登录界面注册账号。", L"Choose a resolution and window mode, then click \"Start Game\".\nNo account yet? You can register one on the game's login screen."},  // 30
    {L"【资讯】 游戏公告与活动资讯", L"[News] Announcements and events"},  // 31
    {L"更多公告将在这里发布，请关注服主通知。", L"More announcements will be posted here. Watch for notices from the server team."},  // 32
    {L"进入游戏按钮已就绪。\n当前为预览模式。", L"The Start Game button is ready.\nThis is preview mode."},  // 33
    {L"请把游戏放在纯英文路径下。\n\n当前路径：", L"Please put the game in a folder whose path uses English letters only.\n\nCurrent path: "},  // 34
    {L"找不到游戏程序 RADideda-Vizadev.exe。", L"Cannot find the game program RADideda-Vizadev.exe."},  // 35
    {L"无法写入 AutopatchOption.opt（错误 %lu）。", L"Cannot write AutopatchOption.opt (error %lu)."},  // 36
    {L"本游戏需要 64 位的 Windows 7 SP1 或更高版本。\n\n当前系统：", L"This game needs 64-bit Windows 7 SP1 or later.\n\nThis system: "},  // 37
    {L"\n\n32 位 Windows 不能运行本游戏；Windows 7 要先装好 SP1（Service Pack 1）。", L"\n\n32-bit Windows cannot run this game; Windows 7 needs SP1 (Service Pack 1) installed first."},  // 38
    {L"启动游戏失败（错误 %lu）。", L"Could not start the game (error %lu)."},  // 39
    {L"无法保存语言设置，请检查游戏目录是否可写。", L"Cannot save the language setting. Check that the game folder is writable."},  // 40
    {L"无法同步游戏语言设置（错误 %lu），请检查 Ini 目录是否可写。", L"Cannot apply the language to the game (error %lu). Check that the Ini folder is writable."},  // 41
    {L"适合老显卡", L"For old GPUs"},  // 42
    {L"能正常用 DX12 就别勾：\nDX11 人多时比 DX12 卡，\n也用不了 DLSS / XeSS", L"Leave unticked if DX12 works:\nDX11 lags more in crowds\nand has no DLSS / XeSS"},  // 43
    {L"Win7 / Win8 只能用 DX11", L"Win7 / Win8 can only use DX11"},  // 44
    {L"上次 DX12 没能正常启动，\n已自动改用 DX11；\n取消勾选可再试 DX12", L"DX12 failed to start last time,\nso DX11 is used now;\nuntick to try DX12 again"},  // 45
    {L"这台电脑用不了 DX12，\n已自动改用 DX11", L"This PC cannot run DX12,\nso DX11 is used"},  // 46
    {L"已保存，下次进游戏生效", L"Saved; applies next time you play"},  // 47
    {L"测试目录：资源不在此处管理", L"Test folder: files are not managed here"},  // 48
    {L"保存失败，请检查安装目录\n是否可以写入", L"Cannot save; check that the\ngame folder is writable"},  // 49
    {L"DX11 模式", L"DX11 Mode"},  // 50
    {L"无法保存设置，请检查安装目录是否可以写入。", L"Cannot save the setting. Check that the game folder is writable."},  // 51
    {L"基础资源", L"Base Files"},  // 52
    {L"游戏资源", L"Game Files"},  // 53
    {L"语音包", L"Voice Packs"},  // 54
    {L"#标准版\n画面清晰、占用小，\n默认就装这个。\n\n#高清资源\n近看衣服花纹、建筑\n更细腻，适合独立显卡。\n想要哪块勾哪块，\n不要了点垃圾桶删掉。", L"#Standard\nClear graphics, small.\nInstalled by default.\n\n#HD Packs\nSharper outfits and\nbuildings. Best with a\ndedicated GPU.\nTick to add, bin to\nremove."},  // 55
    {L"#语音包\nNPC 和 boss 说的话。\n普通话已经装好，\n别的语言想听再下载。\n\n#怎么切换\n游戏设置 → 声音 →\n配音语言。\n不要了点垃圾桶删掉。", L"#Voice Packs\nWhat NPCs and bosses\nsay. Mandarin is there\nalready; add others if\nyou like.\n\n#To switch\nIn game: Settings,\nSound, Voice\nLanguage."},  // 56
    {L"普通话", L"Mandarin"},  // 57
    {L"粤语", L"Cantonese"},  // 58
    {L"英语", L"English"},  // 59
    {L"随基础资源安装", L"Comes with the base files"},  // 60
    {L"NPC、boss 的粤语配音", L"Cantonese NPC and boss lines"},  // 61
    {L"NPC、boss 的英语配音", L"English NPC and boss lines"},  // 62
    {L"已安装 %d/%d", L"Installed %d/%d"},  // 63
    {L"这个客户端现在不能选择语音包", L"Voice packs are not available for this client"},  // 64
    {L"点「应用」删除，释放约 %s", L"Click Apply to delete and free about %s"},  // 65
    {L"将下载 %s，删除后释放约 %s", L"Will download %s and free about %s"},  // 66
    {L"高清 · 人物服装武器", L"HD · Characters & Gear"},  // 67
    {L"高清 · 地图", L"HD · Maps"},  // 68
    {L"高清 · 特效", L"HD · Effects"},  // 69
    {L"标准版画质，必须安装", L"Standard quality, required"},  // 70
    {L"人物、服装、武器更清晰", L"Sharper characters and gear"},  // 71
    {L"地面、建筑、花草更清晰", L"Sharper ground and buildings"},  // 72
    {L"技能和场景特效更清晰", L"Sharper skill and scene effects"},  // 73
    {L"必下资源", L"Required"},  // 74
    {L"已安装", L"Installed"},  // 75
    {L"应用时删除", L"Will be removed"},  // 76
    {L"应用时下载", L"Will download"},  // 77
    {L"未安装", L"Not installed"},  // 78
    {L"已安装 %d/4", L"Installed %d/4"},  // 79
    {L"当前资源：", L"Current size: "},  // 80
    {L"/ 全部装上 %s", L"/ %s max"},  // 81
    {L"磁盘可用空间：", L"Free disk space: "},  // 82
    {L"预览模式：不检查更新", L"Preview mode: no update check"},  // 83
    {L"正在检查更新，请稍候…", L"Checking for updates, please wait…"},  // 84
    {L"这个客户端现在不能选择高清资源", L"HD packs are not available for this client"},  // 85
    {L"正在更新，更新完成才能应用", L"Updating; you can apply when it finishes"},  // 86
    {L"磁盘空间不够：还差 %s", L"Not enough disk space: %s more needed"},  // 87
    {L"将下载 %s，删掉的高清释放约 %s", L"Will download %s and free about %s"},  // 88
    {L"点「应用」开始下载 %s，下完就能用", L"Click Apply to download %s"},  // 89
    {L"点「应用」换回标准版，释放约 %s", L"Click Apply to go back to Standard and free about %s"},  // 90
    {L"正在更新…", L"Updating…"},  // 91
    {L"你的显卡建议使用标准版", L"Standard is recommended for your graphics card"},  // 92
    {L"取消", L"Cancel"},  // 93
    {L"应用", L"Apply"},  // 94
    {L"剩余 %s", L"%s left"},  // 95
    {L"已安装 %s", L"Installed: %s"},  // 96
    {L"重试中：第 %d/%d 次，%d 秒后开始", L"retrying: attempt %d/%d in %d s"},  // 97
    {L"重试中：第 %d/%d 次", L"retrying: attempt %d/%d"},  // 98
    {L"正在预下载版本 %ls：%ls，剩余 %ls", L"Pre-downloading version %ls: %ls, %ls left"},
    {L"请检查网络连接或防火墙，然后点击重试", L"Check your network or firewall, then press Retry"},  // 99
    {L"服务器缺少文件，请稍后再试", L"The server is missing files; try again later"},  // 100
    {L"服务器繁忙，请稍后再试", L"The server is busy; try again later"},  // 101
    {L"这不是你这边的问题，请等待新的版本", L"Nothing to fix on your side; wait for a new release"},  // 102
    {L"请检查磁盘空间，以及游戏目录是否可写", L"Check the free disk space and that the game folder is writable"},  // 103
    {L"请稍后再试", L"Try again later"},  // 104
    {L"重试", L"Retry"},  // 105
    {L"立即重试", L"Retry now"},
    {L"服务器没有回应", L"The server does not answer"},
    {L"连接中断了", L"The connection broke off"},
    {L"服务器出错了", L"The server had an error"},
    {L"服务器上没有这个文件", L"The server lacks this file"},
    {L"收到的数据有误", L"The data received was damaged"},
    {L"无法写入游戏目录", L"Cannot write to the game folder"},
    {L"网速太慢", L"The connection is too slow"},
    {L"请清理磁盘空间，然后点击重试", L"Free up disk space, then press Retry"},
    {L"校验并修复游戏文件", L"Verify and repair game files"},  // 107
    {L"游戏资源与语音包", L"Game files and voice packs"},  // 109
    {L"文件校验完成：校验了 %u 个文件，%u 个有误；检查了 %u 个资源包条目，%u 个有误；重新下载了 %u 个文件。", L"Files verified: %u hashed, %u damaged; %u pack entries checked, %u damaged; %u files downloaded again."},  // 108
    {L"更新没有完成，游戏可能不是最新版本。\n仍要进入游戏吗？", L"The update did not finish, so the game may be out of date.\nStart the game anyway?"},  // 106
    {L"游戏还没有安装完成，暂时不能进入。\n要现在重试更新吗？", L"The game is not installed yet, so it cannot start.\nRetry the update now?"},
    {L"文件检查完毕，没有发现损坏或缺失的文件。", L"All files checked: none was damaged or missing."},
    {L"1 个损坏的文件", L"1 damaged file"},
    {L"%u 个损坏的文件", L"%u damaged files"},
    {L"1 个缺失的文件", L"1 missing file"},
    {L"%u 个缺失的文件", L"%u missing files"},
    {L"%s和 %s", L"%s and %s"},
    {L"已修复 %s。", L"%s repaired."},
    {L"游戏已经在运行了。", L"The game is already running."},
    {L"暂停", L"Pause"},
    {L"继续", L"Resume"},
    {L"下载已暂停", L"Download paused"},
    {L"下载还没有完成。现在退出的话，下次启动时会接着下载。", L"The download has not finished. If you quit now, it goes on the next time the launcher starts."},
    {L"现在退出", L"Quit now"},
    {L"继续下载", L"Keep downloading"},
    {L"下载限速", L"Download speed limit"},
    {L"不限速", L"No limit"},
    {L"%s（自定义）", L"%s (custom)"},
};
// The number of rows, not bytes, so it follows the table when rows are added or removed. It has to
// be worked out here, where the array's full size is known; on a pointer the same division would
// give a wrong number. The trailing numbers in the rows cannot stand in for it: they are plain
// comments, some rows have none, and they do not run in order, as 106 comes after 108.
const size_t kEnglishTextsCount = sizeof(kEnglishTexts) / sizeof(kEnglishTexts[0]);

// Much of this is written as spoken Cantonese, with forms such as 檢查緊 and 連唔到, which a
// character-by-character conversion from the simplified key could not produce. Local terms differ
// from the Taiwan table too: 解像度 here against 解析度 there, and 網絡 against 網路, so rows cannot simply
// be copied between the two. A few rows, such as 江湖公告 and 更新完成, equal their key because the
// characters are the same in both scripts. Messages quote buttons by label, as in 撳「進入遊戲」, so a
// renamed button has to be changed inside those sentences as well.
const UiTextRow kHongKongTexts[] = {
    {L"OrvaneFerrow", L"OrvaneFerrow"},  // 1
    {L"游戏资源", L"遊戲資源"},  // 53
    {L"语音包", L"語音包"},  // 54
    {L"#标准版\n画面清晰、占用小，\n默认就装这个。\n\n#高清资源\n近看衣服花纹、建筑\n更细腻，适合独立显卡。\n想要哪块勾哪块，\n不要了点垃圾桶删掉。", L"#標準版\n畫面清晰、佔用小，\n預設就裝這個。\n\n#高清資源\n近看衣服花紋、建築\n更細膩，適合獨立顯卡。\n想要哪塊勾哪塊，\n不要了點垃圾桶刪掉。"},  // 55
    {L"#语音包\nNPC 和 boss 说的话。\n普通话已经装好，\n别的语言想听再下载。\n\n#怎么切换\n游戏设置 → 声音 →\n配音语言。\n不要了点垃圾桶删掉。", L"#語音包\nNPC 和 boss 說的話。\n普通話已經裝好，\n其他語言想聽再下載。\n\n#怎麼切換\n遊戲設定 → 聲音 →\n配音語言。\n不要了點垃圾桶刪掉。"},  // 56
    {L"普通话", L"普通話"},  // 57
    {L"粤语", L"粵語"},  // 58
    {L"英语", L"英語"},  // 59
    {L"随基础资源安装", L"隨基礎資源安裝"},  // 60
    {L"NPC、boss 的粤语配音", L"NPC、boss 的粵語配音"},  // 61
    {L"NPC、boss 的英语配音", L"NPC、boss 的英語配音"},  // 62
    {L"已安装 %d/%d", L"已安裝 %d/%d"},  // 63
    {L"这个客户端现在不能选择语音包", L"這個用戶端現在不能選擇語音包"},  // 64
    {L"点「应用」删除，释放约 %s", L"點「應用」刪除，釋放約 %s"},  // 65
    {L"将下载 %s，删除后释放约 %s", L"將下載 %s，刪除後釋放約 %s"},  // 66
    {L"江湖公告", L"江湖公告"},  // 2
    {L"查看更多", L"睇更多"},  // 3
    {L"返回公告", L"返回公告"},  // 4
    {L"分辨率：", L"解像度："},  // 5
    {L"窗口模式", L"視窗模式"},  // 6
    {L"官方网站", L"官方網站"},  // 7
    {L"进入游戏", L"進入遊戲"},  // 8
    {L"版本：", L"版本："},  // 9
    {L"（预览）", L"（預覽）"},  // 10
    {L"正在检查版本", L"檢查緊版本"},  // 11
    {L"无法连接更新服务器", L"連唔到更新伺服器"},  // 12
    {L"更新清单无效，暂时无法更新", L"更新清單無效，暫時更新唔到"},  // 13
    {L"正在更新登录器", L"更新緊登入器"},  // 14
    {L"正在校验文件", L"檢查緊檔案"},  // 15
    {L"请先关闭游戏再更新", L"請先閂咗遊戲再更新"},  // 16
    {L"正在下载 %d/%d", L"下載緊 %d/%d"},  // 17
    {L"更新完成", L"更新完成"},  // 18
    {L"更新失败：", L"更新失敗："},  // 19
    {L"登录器更新失败", L"登入器更新失敗"},  // 20
    {L"正在整理资源 %d/%d", L"整理緊資源 %d/%d"},  // 21
    {L"正在整理资源包", L"整理緊資源包"},  // 22
    {L"正在还原资源文件 %d/%d", L"還原緊資源檔案 %d/%d"},  // 23
    {L"该公告暂无详细内容。", L"呢則公告暫時未有詳細內容。"},  // 24
    {L"【公告】 欢迎来到OrvaneFerrow", L"【公告】 歡迎嚟到OrvaneFerrow"},  // 25
    {L"月映Orvane，剑入江湖。\n欢迎来到OrvaneFerrow。", L"月映Orvane，劍入江湖。\n歡迎嚟到OrvaneFerrow。"},  // 26
    {L"【更新】 客户端更新说明", L"【更新】 客戶端更新說明"},  // 27
    {L"启动器会自动检查并更新客户端。\n更新进度与状态显示在下方，如果连接失败，请检查网络后重新打开启动器。", L"登入器會自動檢查同更新客戶端。\n更新進度同狀態會喺下方顯示。如果連線失敗，請檢查網絡，再開返登入器。"},  // 28
    {L"【指引】 新手入门指南", L"【指引】 新手入門指南"},  // 29
    {L"请选择合适的分辨率和窗口模式，然后点击「进入游戏」。\n还没有账号的玩家，可在游戏登录界面注册账号。", L"請揀合適嘅解像度同視窗模式，再撳「進入遊戲」。\n未有帳號嘅玩家，可以喺遊戲登入畫面註冊。"},  // 30
    {L"【资讯】 游戏公告与活动资讯", L"【資訊】 遊戲公告同活動資訊"},  // 31
    {L"更多公告将在这里发布，请关注服主通知。", L"更多公告會喺呢度發佈，請留意服主通知。"},  // 32
    {L"进入游戏按钮已就绪。\n当前为预览模式。", L"進入遊戲按鈕已經準備好。\n而家係預覽模式。"},  // 33
    {L"请把游戏放在纯英文路径下。\n\n当前路径：", L"請將遊戲放喺純英文路徑。\n\n目前路徑："},  // 34
    {L"找不到游戏程序 RADideda-Vizadev.exe。", L"搵唔到遊戲程式 RADideda-Vizadev.exe。"},  // 35
    {L"无法写入 AutopatchOption.opt（错误 %lu）。", L"寫唔到 AutopatchOption.opt（錯誤 %lu）。"},  // 36
    {L"本游戏需要 64 位的 Windows 7 SP1 或更高版本。\n\n当前系统：", L"呢個遊戲需要 64 位元 Windows 7 SP1 或更新版本。\n\n目前系統："},  // 37
    {L"\n\n32 位 Windows 不能运行本游戏；Windows 7 要先装好 SP1（Service Pack 1）。", L"\n\n32 位元 Windows 運行唔到呢個遊戲；Windows 7 要先裝好 SP1（Service Pack 1）。"},  // 38
    {L"启动游戏失败（错误 %lu）。", L"開唔到遊戲（錯誤 %lu）。"},  // 39
    {L"无法保存语言设置，请检查游戏目录是否可写。", L"儲存唔到語言設定，請檢查遊戲資料夾可唔可以寫入。"},  // 40
    {L"无法同步游戏语言设置（错误 %lu），请检查 Ini 目录是否可写。", L"同步唔到遊戲語言設定（錯誤 %lu），請檢查 Ini 資料夾可唔可以寫入。"},  // 41
    {L"重试中：第 %d/%d 次，%d 秒后开始", L"重試緊：第 %d/%d 次，%d 秒後開始"},  // 97
    {L"重试中：第 %d/%d 次", L"重試緊：第 %d/%d 次"},  // 98
    {L"正在预下载版本 %ls：%ls，剩余 %ls", L"預先下載緊版本 %ls：%ls，仲有 %ls"},
    {L"请检查网络连接或防火墙，然后点击重试", L"請檢查網絡連線或者防火牆，然後撳「重試」"},  // 99
    {L"服务器缺少文件，请稍后再试", L"伺服器缺咗檔案，請遲啲再試"},  // 100
    {L"服务器繁忙，请稍后再试", L"伺服器太忙，請遲啲再試"},  // 101
    {L"这不是你这边的问题，请等待新的版本", L"唔係你嗰邊嘅問題，請等新版本"},  // 102
    {L"请检查磁盘空间，以及游戏目录是否可写", L"請檢查磁碟空間，同埋遊戲資料夾可唔可以寫入"},  // 103
    {L"请稍后再试", L"請遲啲再試"},  // 104
    {L"立即重试", L"即刻重試"},
    {L"服务器没有回应", L"伺服器冇回應"},
    {L"连接中断了", L"連線斷咗"},
    {L"服务器出错了", L"伺服器出咗錯"},
    {L"服务器上没有这个文件", L"伺服器冇呢個檔案"},
    {L"收到的数据有误", L"收到嘅資料有錯"},
    {L"无法写入游戏目录", L"寫唔到遊戲資料夾"},
    {L"网速太慢", L"網速太慢"},
    {L"请清理磁盘空间，然后点击重试", L"請清理磁碟空間，然後撳「重試」"},
    {L"更新没有完成，游戏可能不是最新版本。\n仍要进入游戏吗？", L"更新未完成，遊戲可能唔係最新版本。\n都要入遊戲？"},  // 106
    {L"游戏还没有安装完成，暂时不能进入。\n要现在重试更新吗？", L"遊戲仲未裝好，暫時入唔到。\n要唔要而家再試更新？"},
    {L"适合老显卡", L"適合舊顯卡"},  // 42
    {L"能正常用 DX12 就别勾：\nDX11 人多时比 DX12 卡，\n也用不了 DLSS / XeSS", L"DX12 用得正常就唔好剔：\nDX11 人多嗰陣比 DX12 卡，\n仲用唔到 DLSS / XeSS"},  // 43
    {L"Win7 / Win8 只能用 DX11", L"Win7 / Win8 只可以用 DX11"},  // 44
    {L"上次 DX12 没能正常启动，\n已自动改用 DX11；\n取消勾选可再试 DX12", L"上次 DX12 冇正常開到，\n已經自動轉用 DX11；\n取消剔選就可以再試 DX12"},  // 45
    {L"这台电脑用不了 DX12，\n已自动改用 DX11", L"呢部電腦用唔到 DX12，\n已經自動轉用 DX11"},  // 46
    {L"已保存，下次进游戏生效", L"儲存咗，下次入遊戲就生效"},  // 47
    {L"测试目录：资源不在此处管理", L"測試資料夾：資源唔喺呢度管"},  // 48
    {L"保存失败，请检查安装目录\n是否可以写入", L"儲存唔到，請檢查安裝資料夾\n可唔可以寫入"},  // 49
    {L"无法保存设置，请检查安装目录是否可以写入。", L"儲存唔到設定，請檢查安裝資料夾可唔可以寫入。"},  // 51
    {L"文件检查完毕，没有发现损坏或缺失的文件。", L"全部檔案檢查完，冇壞咗或者唔見咗嘅檔案。"},
    {L"1 个损坏的文件", L"1 個壞咗嘅檔案"},
    {L"%u 个损坏的文件", L"%u 個壞咗嘅檔案"},
    {L"1 个缺失的文件", L"1 個唔見咗嘅檔案"},
    {L"%u 个缺失的文件", L"%u 個唔見咗嘅檔案"},
    {L"%s和 %s", L"%s同 %s"},
    {L"已修复 %s。", L"修復咗 %s。"},
    {L"校验并修复游戏文件", L"檢查同修復遊戲檔案"},
    {L"文件校验完成：校验了 %u 个文件，%u 个有误；检查了 %u 个资源包条目，%u 个有误；重新下载了 %u 个文件。", L"檔案檢查完成：檢查咗 %u 個檔案，%u 個有問題；檢查咗 %u 個資源包項目，%u 個有問題；重新下載咗 %u 個檔案。"},
    {L"磁盘可用空间：", L"磁碟可用空間："},
    {L"磁盘空间不够：还差 %s", L"磁碟空間唔夠：仲差 %s"},
    {L"这个客户端现在不能选择高清资源", L"呢個客戶端而家揀唔到高清資源"},
    {L"游戏已经在运行了。", L"遊戲已經開緊喇。"},
    {L"下载已暂停", L"下載暫停咗"},
    {L"下载还没有完成。现在退出的话，下次启动时会接着下载。", L"下載仲未完成。而家走嘅話，下次開登入器會繼續下載。"},
    {L"现在退出", L"而家走"},
    {L"%s（自定义）", L"%s（自訂）"},
};
// Counts just the rows written out above, which are fewer than the English ones. A key such as 取消
// or 暂停 has an English row but none here, so this number says nothing about how many texts the
// interface has, and an index into one table does not match the same text in another: 游戏资源 is the
// second row here but far down the English list.
const size_t kHongKongTextsCount = sizeof(kHongKongTexts) / sizeof(kHongKongTexts[0]);

// Rows are here mainly for wording that differs by more than the script. 应用 becomes 套用 where a
// converted row would say 應用, and the client is 用戶端. Both 启动器 and 登录器 can end up as 登入器, as in the
// text about automatic updates. The counted phrases are built to nest: a singular or %u row for
// damaged files and one for missing files fit the two slots of "%s和 %s", and that result fits "已修復
// %s。", so a change to one piece must still read well inside the others.
const UiTextRow kTaiwanTexts[] = {
    {L"游戏资源", L"遊戲資源"},  // 53
    {L"语音包", L"語音包"},  // 54
    {L"#标准版\n画面清晰、占用小，\n默认就装这个。\n\n#高清资源\n近看衣服花纹、建筑\n更细腻，适合独立显卡。\n想要哪块勾哪块，\n不要了点垃圾桶删掉。", L"#標準版\n畫面清晰、佔用小，\n預設就裝這個。\n\n#高清資源\n近看衣服花紋、建築\n更細膩，適合獨立顯卡。\n想要哪塊勾哪塊，\n不要了點垃圾桶刪掉。"},  // 55
    {L"#语音包\nNPC 和 boss 说的话。\n普通话已经装好，\n别的语言想听再下载。\n\n#怎么切换\n游戏设置 → 声音 →\n配音语言。\n不要了点垃圾桶删掉。", L"#語音包\nNPC 和 boss 說的話。\n普通話已經裝好，\n其他語言想聽再下載。\n\n#怎麼切換\n遊戲設定 → 聲音 →\n配音語言。\n不要了點垃圾桶刪掉。"},  // 56
    {L"普通话", L"普通話"},  // 57
    {L"粤语", L"粵語"},  // 58
    {L"英语", L"英語"},  // 59
    {L"随基础资源安装", L"隨基礎資源安裝"},  // 60
    {L"NPC、boss 的粤语配音", L"NPC、boss 的粵語配音"},  // 61
    {L"NPC、boss 的英语配音", L"NPC、boss 的英語配音"},  // 62
    {L"已安装 %d/%d", L"已安裝 %d/%d"},  // 63
    {L"这个客户端现在不能选择语音包", L"這個用戶端現在不能選擇語音包"},  // 64
    {L"点「应用」删除，释放约 %s", L"點「應用」刪除，釋放約 %s"},  // 65
    {L"将下载 %s，删除后释放约 %s", L"將下載 %s，刪除後釋放約 %s"},  // 66
    {L"这台电脑用不了 DX12，\n已自动改用 DX11", L"這台電腦不支援 DX12，\n已自動改用 DX11"},  // 46
    {L"已保存，下次进游戏生效", L"已保存，下次進遊戲生效"},  // 47
    {L"正在还原资源文件 %d/%d", L"正在還原資源檔案 %d/%d"},  // 23
    {L"请选择合适的分辨率和窗口模式，然后点击「进入游戏」。\n还没有账号的玩家，可在游戏登录界面注册账号。", L"請選擇合適的解析度和視窗模式，然後點選「進入遊戲」。\n還沒有帳號的玩家，可在遊戲登入畫面註冊帳號。"},  // 30
    {L"更多公告将在这里发布，请关注服主通知。", L"更多公告將在這裡發布，請留意服主通知。"},  // 32
    {L"请检查网络连接或防火墙，然后点击重试", L"請檢查網路連線或防火牆，然後按「重試」"},  // 99
    {L"立即重试", L"立即重試"},
    {L"服务器没有回应", L"伺服器沒有回應"},
    {L"连接中断了", L"連線中斷了"},
    {L"服务器出错了", L"伺服器發生錯誤"},
    {L"服务器上没有这个文件", L"伺服器上沒有這個檔案"},
    {L"收到的数据有误", L"收到的資料有誤"},
    {L"无法写入游戏目录", L"無法寫入遊戲資料夾"},
    {L"网速太慢", L"網路速度太慢"},
    {L"请清理磁盘空间，然后点击重试", L"請清理磁碟空間，然後按「重試」"},
    {L"游戏还没有安装完成，暂时不能进入。\n要现在重试更新吗？", L"遊戲尚未安裝完成，暫時無法進入。\n要立即重試更新嗎？"},
    {L"文件检查完毕，没有发现损坏或缺失的文件。", L"檔案檢查完畢，沒有發現損壞或遺失的檔案。"},
    {L"1 个损坏的文件", L"1 個損壞的檔案"},
    {L"%u 个损坏的文件", L"%u 個損壞的檔案"},
    {L"1 个缺失的文件", L"1 個遺失的檔案"},
    {L"%u 个缺失的文件", L"%u 個遺失的檔案"},
    {L"%s和 %s", L"%s和 %s"},
    {L"已修复 %s。", L"已修復 %s。"},
    {L"正在校验文件", L"正在驗證檔案"},
    {L"校验并修复游戏文件", L"驗證並修復遊戲檔案"},
    {L"文件校验完成：校验了 %u 个文件，%u 个有误；检查了 %u 个资源包条目，%u 个有误；重新下载了 %u 个文件。", L"檔案驗證完成：驗證了 %u 個檔案，%u 個有誤；檢查了 %u 個資源包項目，%u 個有誤；重新下載了 %u 個檔案。"},
    {L"进入游戏按钮已就绪。\n当前为预览模式。", L"進入遊戲按鈕已就緒。\n目前為預覽模式。"},
    {L"请把游戏放在纯英文路径下。\n\n当前路径：", L"請把遊戲放在純英文路徑下。\n\n目前路徑："},
    {L"本游戏需要 64 位的 Windows 7 SP1 或更高版本。\n\n当前系统：", L"本遊戲需要 64 位元的 Windows 7 SP1 或更新版本。\n\n目前系統："},
    {L"\n\n32 位 Windows 不能运行本游戏；Windows 7 要先装好 SP1（Service Pack 1）。", L"\n\n32 位元 Windows 無法執行本遊戲；Windows 7 要先安裝 SP1（Service Pack 1）。"},
    {L"当前资源：", L"目前資源："},
    {L"应用", L"套用"},
    {L"应用时删除", L"套用時刪除"},
    {L"应用时下载", L"套用時下載"},
    {L"正在更新，更新完成才能应用", L"正在更新，更新完成才能套用"},
    {L"点「应用」开始下载 %s，下完就能用", L"點「套用」開始下載 %s，下載完就能使用"},
    {L"点「应用」换回标准版，释放约 %s", L"點「套用」換回標準版，釋放約 %s"},
    {L"适合老显卡", L"適合舊顯卡"},
    {L"必下资源", L"必要資源"},
    {L"无法保存语言设置，请检查游戏目录是否可写。", L"無法儲存語言設定，請檢查遊戲資料夾是否可寫入。"},
    {L"无法同步游戏语言设置（错误 %lu），请检查 Ini 目录是否可写。", L"無法同步遊戲語言設定（錯誤 %lu），請檢查 Ini 資料夾是否可寫入。"},
    {L"测试目录：资源不在此处管理", L"測試資料夾：資源不在此處管理"},
    {L"保存失败，请检查安装目录\n是否可以写入", L"儲存失敗，請檢查安裝資料夾\n是否可以寫入"},
    {L"无法保存设置，请检查安装目录是否可以写入。", L"無法儲存設定，請檢查安裝資料夾是否可以寫入。"},
    {L"请检查磁盘空间，以及游戏目录是否可写", L"請檢查磁碟空間，以及遊戲資料夾是否可寫入"},
    {L"高清 · 人物服装武器", L"高清 · 人物服裝武器"},
    {L"高清 · 地图", L"高清 · 地圖"},
    {L"高清 · 特效", L"高清 · 特效"},
    {L"这个客户端现在不能选择高清资源", L"這個用戶端現在不能選擇高清資源"},
    {L"将下载 %s，删掉的高清释放约 %s", L"將下載 %s，刪掉的高清資源釋放約 %s"},
    {L"你的显卡建议使用标准版", L"你的顯卡建議使用標準版"},
    {L"启动器会自动检查并更新客户端。\n更新进度与状态显示在下方，如果连接失败，请检查网络后重新打开启动器。", L"登入器會自動檢查並更新用戶端。\n更新進度與狀態顯示在下方，如果連線失敗，請檢查網路後重新開啟登入器。"},
    {L"【更新】 客户端更新说明", L"【更新】 用戶端更新說明"},
    {L"下载还没有完成。现在退出的话，下次启动时会接着下载。", L"下載尚未完成。現在離開的話，下次啟動時會接著下載。"},
    {L"现在退出", L"立即離開"},
    {L"%s（自定义）", L"%s（自訂）"},
};
// Same row count as for the other two tables, taken from this array's own type. When copying the
// pattern for another language, both names in the division must be changed together: dividing one
// table's size by another's row size still compiles and gives a believable number, but it would
// then follow the wrong table, and a count that is too large lets a loop read past the end.
const size_t kTaiwanTextsCount = sizeof(kTaiwanTexts) / sizeof(kTaiwanTexts[0]);

