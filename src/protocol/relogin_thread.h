#pragma once

#include <cstdint>
#include <string>

#include "platform/thread.h"

// Brings a session up from the main window: logs in, reads the device info into the device list,
// relayouts the window, has the process threads set the stream up and starts it. Retries for ever
// until it succeeds, telling the status line what it does; ends only after a success or when it
// is stopped (every wait of it ends at once on a stop request).
std::uint32_t LoginThread();

// The status line after the device answered the stream request with a status line of a status
// other than 202 (too many users, which has a text of its own); `status` 0 when it could not be
// read. An interim or a success status is told as an answer that is no stream, not a refusal.
std::string RefusedStreamText(std::uint16_t status, std::uint32_t retrySeconds);

// The status line after the stream was out of step again at once after a reconnect.
std::string OutOfStepStreamText(const char* reason, std::uint32_t retrySeconds);

// Stops the re-login thread and, unless `body` is empty, starts `body` as the new one: the
// session is on (`m_fConnected`) from here while that thread runs or a stream it set up does, and
// off after a stop. The window thread and the kernel message thread both do this; they take
// turns, so there is never a second re-login thread. False when the new thread cannot be started.
bool RestartReLoginThread(platform::ThreadProc body);

// The start-up's stream, logged in by the login dialog rather than a re-login thread, turns the
// session on, in the same turn.
void TurnSessionOn();

// After a broken stream: the same, only while the session is still on, so that a disconnect made
// between the break and this call is not undone. True when the session is off.
bool ResumeReLoginThread(platform::ThreadProc body);

// The main window's close: stops the re-login thread and, in the same turn, refuses every later
// start of one (a command the close cancelled, a break served late), so that the close's release
// of the session ends the last one there is. The rebuild after a login reads the same refusal
// (`m_fSessionStartsEnded`) under the chain lock. A window that opens allows them again.
void EndSessionStarts();
void AllowSessionStarts();

// Stores what a device-info reply says about the session: lifetime, video mode, user level and
// the version texts.
struct DeviceInfoReply;
void StoreDeviceInfo(const DeviceInfoReply& reply);
// Rebuilds the device list from a device-info reply: the server as master (type 19 when the
// reply carries R.E.T.R., whose state is then applied) and its peripherals.
void FillDeviceList(const DeviceInfoReply& reply);
