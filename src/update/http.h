// Plain HTTP to the patch and download servers over one process-wide WinHTTP session.
#pragma once

void openHttpSession();
