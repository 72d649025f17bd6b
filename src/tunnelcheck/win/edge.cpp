// Asking Cloudflare on Windows: the system's own HTTP client (WinHTTP), which verifies the
// certificate against the system's store as the tunnel client does, and goes through the proxy
// of HTTPS_PROXY as the tunnel client does (not through Windows' proxy setting, which the client
// does not read).
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include "common/handles.h"
#include "common/syserror.h"
#include "common/wintext.h"
#include "tunnelcheck/edge_answer.h"
#include "tunnelcheck/steps.h"

namespace {

struct internetCloser {
    void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using uniqueInternet = std::unique_ptr<void, internetCloser>;

std::string variable(const wchar_t* name) {
    wchar_t value[2048];
    const DWORD length = GetEnvironmentVariableW(name, value, sizeof value / sizeof value[0]);
    return length > 0 && length < sizeof value / sizeof value[0] ? utf8FromWide(value, length)
                                                                 : std::string();
}

unsigned msLeft(std::chrono::steady_clock::time_point deadline) {
    return msLeftUntil(deadline);
}

// Each of WinHTTP's limits is for one step; together they stay within the ask's limit.
void limitSteps(HINTERNET session) {
    WinHttpSetTimeouts(session, edgeAskLimitMs / 4, edgeAskLimitMs / 4, edgeAskLimitMs / 8,
                       edgeAskLimitMs / 4);
}

std::string failureOf(const char* step, DWORD code) {
    return std::string(step) + ": " + systemReason(code);
}

// WinHTTP's words for a certificate it does not take (Wine gives the channel error for an
// unknown CA; Windows the secure failure).
bool certificateRefused(DWORD error) {
    switch (error) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        return true;
    default:
        return false;
    }
}

// A GET / for the connection that follows no redirect: the Location is read, never visited.
uniqueInternet openRequest(HINTERNET connection) {
    uniqueInternet request(WinHttpOpenRequest(connection, L"GET", L"/", nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (request) {
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    }
    return request;
}

// Who issued the certificate the hostname shows, read over a request of its own that takes any
// certificate and carries no token and no header of it; its answer is never read.
std::string issuerShown(HINTERNET connection) {
    const uniqueInternet request = openRequest(connection);
    DWORD anyCertificate =
        SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
        SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    if (!request ||
        !WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &anyCertificate,
                          sizeof anyCertificate) ||
        !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
        return {};
    }
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof certificate;
    if (!WinHttpQueryOption(request.get(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate,
                            &size) ||
        certificate == nullptr) {
        return {};
    }
    wchar_t name[256];
    const DWORD length = CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE,
                                            CERT_NAME_ISSUER_FLAG, nullptr, name, 256);
    CertFreeCertificateContext(certificate);
    return length > 1 ? utf8FromWide(name, length - 1) : std::string();
}

edgeAnswer askOnce(const std::string& hostname, const envResult& token) {
    edgeAnswer answer;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(edgeAskLimitMs);
    const proxyAddress proxy = proxyFrom(clientProxySetting());
    if (!proxy.problem.empty()) {
        answer.failure = proxy.problem;
        return answer;
    }
    const std::string proxyName =
        proxy.host.find(':') != std::string::npos ? "[" + proxy.host + "]" : proxy.host;
    const uniqueInternet session(
        proxy.host.empty()
            ? WinHttpOpen(utf16Ptr(edgeAskAgent).get(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
            : WinHttpOpen(utf16Ptr(edgeAskAgent).get(), WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                          utf16Ptr(proxyName + ":" + std::to_string(proxy.port)).get(),
                          WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        answer.failure = failureOf("WinHttpOpen", GetLastError());
        return answer;
    }
    limitSteps(session.get());
    const uniqueInternet connection(
        WinHttpConnect(session.get(), utf16Ptr(hostname).get(), INTERNET_DEFAULT_HTTPS_PORT, 0));
    if (!connection) {
        answer.failure = failureOf("WinHttpConnect", GetLastError());
        return answer;
    }
    const uniqueInternet request = openRequest(connection.get());
    if (!request) {
        answer.failure = failureOf("WinHttpOpenRequest", GetLastError());
        return answer;
    }
    // The upgrade is asked for as the client asks.
    WinHttpSetOption(request.get(), WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0);
    // The certificate is checked during the handshake, before a byte of the request (the token
    // among it) is sent: a connection whose certificate fails never carries it.
    const std::string headers = "Cf-Access-Client-Id: " + token.clientId +
                                "\r\nCf-Access-Client-Secret: " + token.clientSecret + "\r\n";
    if (!WinHttpSendRequest(request.get(), utf16Ptr(headers).get(), static_cast<DWORD>(-1),
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
        const DWORD error = GetLastError();
        answer.failure = failureOf("WinHttpSendRequest", error);
        if (certificateRefused(error)) {
            answer.certificateIssuer = issuerShown(connection.get());
        }
        return answer;
    }
    if (!WinHttpReceiveResponse(request.get(), nullptr)) {
        answer.failure = failureOf("WinHttpReceiveResponse", GetLastError());
        return answer;
    }
    // The head as it came, status line first, then as much of the body as fits and comes in
    // time; both read by the same code as on other systems.
    DWORD size = 0;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring head(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                             WINHTTP_HEADER_NAME_BY_INDEX, head.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        answer.failure = failureOf("WinHttpQueryHeaders", GetLastError());
        return answer;
    }
    std::string bytes = utf8FromWide(head.c_str(), size / sizeof(wchar_t));
    while (!bytes.empty() &&
           (bytes.back() == '\r' || bytes.back() == '\n' || bytes.back() == '\0')) {
        bytes.pop_back();
    }
    bytes += "\r\n\r\n";
    DWORD status = 0;
    DWORD statusSize = sizeof status;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize,
                        WINHTTP_NO_HEADER_INDEX);
    if (status != 101) {
        std::string body;
        char chunk[1024];
        while (body.size() < edgeBodyLimit && msLeft(deadline) > 0) {
            DWORD timeout = msLeft(deadline);
            WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout,
                             sizeof timeout);
            DWORD read = 0;
            const DWORD want =
                static_cast<DWORD>(std::min<size_t>(sizeof chunk, edgeBodyLimit - body.size()));
            if (!WinHttpReadData(request.get(), chunk, want, &read) || read == 0) {
                break;
            }
            body.append(chunk, read);
        }
        bytes += body;
    }
    readEdgeAnswer(bytes, answer);
    if (!answer.answered && status >= 100 && status <= 999) {
        // A status line of another HTTP version than the one read above: the number stands.
        answer.answered = true;
        answer.failure.clear();
        answer.status = status;
    }
    return answer;
}

// One question on a thread of its own, held by the asker and by the thread, freed by the last.
struct askJob {
    std::string hostname;
    envResult token;
    edgeAnswer answer;
    LONG holders = 2;
};

void release(askJob* job) {
    if (InterlockedDecrement(&job->holders) == 0) {
        delete job;
    }
}

DWORD WINAPI askWorker(void* parameter) {
    askJob* job = static_cast<askJob*>(parameter);
    job->answer = askOnce(job->hostname, job->token);
    release(job);
    return 0;
}

} // namespace

std::string clientProxySetting() {
    const std::string upper = variable(L"HTTPS_PROXY");
    return upper.empty() ? variable(L"https_proxy") : upper;
}

edgeAnswer askEdge(const std::string& hostname, const envResult& token) {
    askJob* job = new askJob{hostname, token, {}, 2};
    const uniqueHandle thread(CreateThread(nullptr, 0, askWorker, job, 0, nullptr));
    edgeAnswer answer;
    if (!thread) {
        answer.failure = failureOf("CreateThread", GetLastError());
        delete job;
        return answer;
    }
    if (WaitForSingleObject(thread.get(), edgeAskLimitMs) == WAIT_OBJECT_0) {
        answer = std::move(job->answer);
    } else {
        answer.failure = edgeAnswerLate();
    }
    release(job);
    return answer;
}
