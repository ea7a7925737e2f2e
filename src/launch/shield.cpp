// Placeholder until the shield worker lands: the address rule is real, the shield never runs.
#include "launch/shield.h"

#include "kv_config.h"

#define KV_WIDEN2(x) L##x
#define KV_WIDEN(x) KV_WIDEN2(x)
const wchar_t* const shieldLocalAddressW = KV_WIDEN(KV_SHIELD_LOCAL_ADDRESS);
const char* const shieldLocalAddress = KV_SHIELD_LOCAL_ADDRESS;

bool isShieldAddress(const std::wstring& host) { return host == shieldLocalAddressW; }
void startShield() {}
int shieldLocalPort(int, unsigned long) { return 0; }
void stopShieldBeforeGame() {}
