// The registered game's keep-alive.
#pragma once

// Runs the renewal request again, blocking: 1 renewed, 0 failed.
int mm_send_keepalive();
