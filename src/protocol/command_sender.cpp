/*
 * Sends one CGI command to the device and reads its reply. It also keeps the device's address and
 * web port under one mutex, so senders on other threads read a whole pair while a login or a
 * switch changes it. VortaSendCommand builds the request, parses or resolves the address, connects
 * and writes; except for a reboot, it then hands the socket to ReadCgiReply. Each failure becomes
 * a SendFailure in the caller's VortaStatus and a return of 0.
 */
#include "protocol/command_sender.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include "kernel/kernel_object.h"
#include "kernel/trace_log.h"
#include "protocol/blocking_socket.h"
#include "protocol/cgi_reply.h"
#include "protocol/cgi_request.h"
#include "protocol/session.h"
#include "ui/message_sink.h"

namespace {

constexpr const char* kWrongAddress = "IP Address is wrong.";
constexpr const char* kConnectTimeOut = "Create connection is time out";

// Guards the server name, web port and m_strBadWebPort in the settings; every reader and writer
// here takes it, including the login's rewrite of the name to its dotted form.
std::mutex g_addressMutex;

// A wrong address typed by the user gets a box; a worker thread must not raise one, so there
// the status line and the trace tell it.
void ReportWrongAddress() {
    if (ui::IsGuiThread()) {
        ui::ShowMessage(std::string(kWrongAddress));
        return;
    }
    TraceLogWrite(kWrongAddress);
    if (g_lpApp) {
        if (const auto window = g_lpApp->m_pMainDialog.Acquire()) {
            window->ShowStatusText(kWrongAddress);
        }
    }
}

// A refusal means the host answered with nothing on the port, the two unreachable errors mean no
// route, and any other error, a time-out included, counts as no answer.
SendFailure ConnectFailure(int error) {
    switch (error) {
        case ECONNREFUSED:
            return SendFailure::Refused;
        case EHOSTUNREACH:
        case ENETUNREACH:
            return SendFailure::Unreachable;
        default:
            return SendFailure::NoAnswer;
    }
}

}  // namespace

// An empty text gives 2 too, since all_of holds on an empty range; "999.1" also gives 2, so a 2
// only means no name lookup is tried and the text goes to CSocketAddress as it is.
int IsDottedAddress(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; })
               ? 2
               : 1;
}

// Both fields are copied under the lock, so a caller never gets a new server with the old port.
DeviceAddress GetDeviceAddress() {
    std::lock_guard lock(g_addressMutex);
    const ::CSettingINI& settings = g_lpApp->CSettingINI;
    return {settings.m_strServerName, settings.m_wWebPort};
}

void SetDeviceAddress(const std::string& server, std::uint16_t webPort) {
    std::lock_guard lock(g_addressMutex);
    g_lpApp->CSettingINI.m_strServerName = server;
    g_lpApp->CSettingINI.m_wWebPort = webPort;
    // Emptied with every port set here, as SwitchDeviceAddress does whenever it sets a port.
    g_lpApp->CSettingINI.m_strBadWebPort = std::string();
}

void SwitchDeviceAddress(const std::optional<std::string>& server,
                         std::optional<std::uint16_t> webPort) {
    std::lock_guard lock(g_addressMutex);
    ::CSettingINI& settings = g_lpApp->CSettingINI;
    if (server) {
        settings.m_strServerName = *server;
    }
    // The bad-port text is emptied only along with a new port; a server-only switch keeps it.
    if (webPort) {
        settings.m_wWebPort = *webPort;
        settings.m_strBadWebPort = std::string();
    }
}

int VortaSendCommand(std::uint8_t command, const std::string& url, const void* body,
                     std::uint32_t bodyLength, VortaStatus* status, void* reply,
                     std::uint32_t replyCapacity, std::uint32_t* replyLength,
                     std::uint16_t sendSeconds, std::uint16_t receiveSeconds,
                     std::uint16_t showTimeout) {
    // A refused request has no url; one that a request line cannot carry is not sent at all.
    std::string request = DeviceRequestHead(url, g_strHostName.Get(),
                                            body ? std::optional(bodyLength) : std::nullopt);
    // An empty head returns 0 without calling fail, so status keeps what the caller put in it.
    if (request.empty()) {
        return 0;
    }
    if (body) {
        request.append(static_cast<const char*>(body), bodyLength);
    }
    // Read once, so a switch during this send does not move this connection.
    const DeviceAddress device = GetDeviceAddress();
    CBlockingSocket socket;
    // Records the cause only when status is given, and yields the 0 every failure returns.
    const auto fail = [status](SendFailure failure) {
        if (status) {
            status->failure = failure;
        }
        return 0;
    };
    try {
        // Created before the empty-address check, so a failing Create ends in the outer catch as
        // NoAnswer.
        socket.Create(CBlockingSocket::kStream);
        if (device.server.empty()) {
            return fail(SendFailure::NoAddress);
        }
        CSocketAddress address;
        if (IsDottedAddress(device.server) == 2) {
            address = CSocketAddress(device.server, device.webPort);
        } else {
            try {
                address = CBlockingSocket::GetHostByName(device.server, device.webPort);
            } catch (const CBlockingSocketException&) {
                ReportWrongAddress();
                return fail(SendFailure::NoSuchHost);
            }
            // Only a login stores the resolved dotted address in place of the name, so later
            // commands reading it take the dotted branch.
            if (command == CGI_LOGIN) {
                std::lock_guard lock(g_addressMutex);
                g_lpApp->CSettingINI.m_strServerName = address.DottedText();
            }
        }
        try {
            socket.Connect(address, sendSeconds);
        } catch (const CBlockingSocketException& e) {
            // The status text is shown only when asked for and only for a login; the failure cause
            // is set either way.
            if (showTimeout == 1 && command == CGI_LOGIN) {
                if (const auto window = g_lpApp->m_pMainDialog.Acquire()) {
                    window->ShowStatusText(kConnectTimeOut);
                }
            }
            return fail(ConnectFailure(e.Error()));
        }
        // A failed or timed-out write ends in the outer catch as NoAnswer, its socket error not
        // looked at.
        socket.Write(request.data(), static_cast<int>(request.size()), sendSeconds);
    } catch (const CBlockingSocketException&) {
        return fail(SendFailure::NoAnswer);
    }
    // A reboot is not answered.
    if (command == CGI_REBOOTSERVER) {
        // Success here means only that the request was written; replyLength is left untouched.
        return 1;
    }

    // One deadline in milliseconds for the whole reply; even 65535 seconds gives 65535000 ms,
    // which fits in 32 bits.
    const CgiReplyResult result = ReadCgiReply(
        socket, static_cast<std::uint32_t>(receiveSeconds) * 1000u, reply, replyCapacity);
    if (result.failure != SendFailure::None) {
        // httpStatus is copied only for a Status failure; for any other failure it keeps the
        // caller's value.
        if (status && result.failure == SendFailure::Status) {
            status->httpStatus = result.httpStatus;
        }
        return fail(result.failure);
    }
    // On success status is not written, so its failure reads None only if the caller started it
    // so.
    if (replyLength) {
        *replyLength = result.bodyLength;
    }
    return 1;
}
