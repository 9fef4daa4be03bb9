// Telling systemd how the server is doing (Type=notify): a datagram to the
// socket NOTIFY_SOCKET names, a path or an abstract name ("@..."). Without
// NOTIFY_SOCKET the server runs as anywhere else and nothing is sent.
#pragma once

const char kNotifyReady[] = "READY=1";
const char kNotifyStopping[] = "STOPPING=1";

// Sends state ("READY=1"...). True when sent; false when there is no
// NOTIFY_SOCKET or it could not be reached (logged).
bool notifySupervisor(const char* state);
