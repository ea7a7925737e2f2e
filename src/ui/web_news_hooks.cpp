/*
 * Keeps one process-wide copy of the hooks, replaced whole by each set.
 */
#include "ui/web_news_hooks.h"

namespace {
WebNewsHooks installed;
}  // namespace

void setWebNewsHooks(const WebNewsHooks& hooks) { installed = hooks; }

const WebNewsHooks& webNewsHooks() { return installed; }
