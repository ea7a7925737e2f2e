// The DX11 state as a short text for tests and kvgame: the flags that are set, joined by
// commas ("tick,saved,byGame"), or "-" for none.
#pragma once
#include <string>
#include <utility>

#include "formats/dx11_state.h"

inline std::string dx11Flags(const Dx11State& s) {
  std::string out;
  const std::pair<bool, const char*> all[] = {{s.tick, "tick"},     {s.saved, "saved"}, {s.locked, "locked"},
                                              {s.byGame, "byGame"}, {s.probe, "probe"}, {s.retry12, "retry12"}};
  for (const auto& f : all)
    if (f.first) out += (out.empty() ? "" : ",") + std::string(f.second);
  return out.empty() ? "-" : out;
}
