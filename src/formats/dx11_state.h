// The DX11 option's rules: what the box shows, decided from the game's graphics INI, the
// game's own record of its DX12 tries and the system's major version, and the note under
// the box. Pure; the facts are read and the choice written by launch/dx11_option.
#pragma once
#include <cstdint>
#include <string>

struct Dx11Facts {
  bool osKnown = false;  // a major version came from the test setting or the system
  uint32_t osMajor = 0;
  // Ini\KVGraphics.ini [Graphics]
  int gfxApi = 0;
  int gfxApiRetry12 = 0;
  // Ini\KVGfxApi.ini [Try] and [State]
  int tryApi = 0;
  std::string stage;  // UTF-8
  uint32_t tryPid = 0;
  bool tryProcessRunning = false;  // tryPid runs and is this folder's game client
  std::string why;
  int autoApi = 12;
  int autoIfFailApi = 12;
};

struct Dx11State {
  bool tick = false;     // the box is ticked
  bool saved = false;    // what the graphics INI holds
  bool locked = false;   // before Windows 10: DX11 only, ticked and greyed
  bool byGame = false;   // ticked because the game settled on DX11 itself
  bool probe = false;    // ... because DX12 cannot run on this PC
  bool retry12 = false;  // unticking also asks the game to try DX12 once more
};

struct Dx11Decision {
  Dx11State state;
  std::string note;  // the log line
};

// The last DX12 try ended somewhere short of "ok" and its game is not still trying.
bool dx11TryFailed(const Dx11Facts& facts);
Dx11Decision decideDx11(const Dx11Facts& facts);

enum class Dx11Note { None, Saved, SaveFailed };

struct Dx11NoteText {
  const wchar_t* text = nullptr;  // the text table's key; null: no note
  uint8_t red = 0, green = 0, blue = 0;
};
// changed: not locked and the tick differs from what was saved.
bool dx11Changed(const Dx11State& state);
Dx11NoteText dx11NoteFor(const Dx11State& state, Dx11Note note, bool graphicsIniExists);

// The log line of a save: ticked or not, with the retry key asked for, what was read back.
std::string dx11SaveNote(bool ticked, bool retry12, int gfxApiRead, bool saved);
// Whether the values read back are the ones a save of this choice wrote.
bool dx11SaveReadBack(bool ticked, bool retry12, int gfxApiRead, int retry12Read);
