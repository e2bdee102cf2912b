#include "GrpcCalls.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace statsreader {

namespace {

// gRPC's own default limit for a received message; the counters of one core are a few hundred bytes.
constexpr std::size_t maxReplyBytes = 4 * 1024 * 1024;
// Every gRPC message goes out as one flag byte (compressed or not) and a 4-byte big-endian length.
constexpr std::size_t messagePrefixBytes = 5;

struct Stream
{
    UnaryCall *call = nullptr;
    std::string framedRequest;
    std::size_t requestSent = 0;

    std::string httpStatus;
    std::string contentType;
    std::optional<std::string> grpcStatus;
    std::string grpcMessage;
    std::string received;
    bool tooLarge = false;
    bool closed = false;
    std::uint32_t errorCode = 0;
};

Stream *streamOf(nghttp2_session *session, std::int32_t id)
{
    return static_cast<Stream *>(nghttp2_session_get_stream_user_data(session, id));
}

ssize_t readRequest(nghttp2_session *, std::int32_t, std::uint8_t *buffer, std::size_t length,
    std::uint32_t *flags, nghttp2_data_source *source, void *)
{
    auto *stream = static_cast<Stream *>(source->ptr);
    const std::size_t n = std::min(length, stream->framedRequest.size() - stream->requestSent);
    std::memcpy(buffer, stream->framedRequest.data() + stream->requestSent, n);
    stream->requestSent += n;
    if (stream->requestSent == stream->framedRequest.size())
        *flags |= NGHTTP2_DATA_FLAG_EOF;
    return ssize_t(n);
}

int onHeader(nghttp2_session *session, const nghttp2_frame *frame, const std::uint8_t *name,
    std::size_t nameLength, const std::uint8_t *value, std::size_t valueLength, std::uint8_t, void *)
{
    Stream *stream = frame->hd.type == NGHTTP2_HEADERS ? streamOf(session, frame->hd.stream_id) : nullptr;
    if (!stream)
        return 0;
    const std::string_view header(reinterpret_cast<const char *>(name), nameLength);
    const std::string text(reinterpret_cast<const char *>(value), valueLength);
    // The status comes in the trailers, or in the headers of a reply that is nothing but trailers.
    if (header == ":status")
        stream->httpStatus = text;
    else if (header == "content-type")
        stream->contentType = text;
    else if (header == "grpc-status")
        stream->grpcStatus = text;
    else if (header == "grpc-message")
        stream->grpcMessage = text;
    return 0;
}

int onData(nghttp2_session *session, std::uint8_t, std::int32_t id, const std::uint8_t *data,
    std::size_t length, void *)
{
    Stream *stream = streamOf(session, id);
    if (!stream || stream->tooLarge)
        return 0;
    if (stream->received.size() + length > maxReplyBytes) {
        stream->tooLarge = true;
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
        return 0;
    }
    stream->received.append(reinterpret_cast<const char *>(data), length);
    return 0;
}

int onStreamClose(nghttp2_session *session, std::int32_t id, std::uint32_t errorCode, void *)
{
    if (Stream *stream = streamOf(session, id)) {
        stream->closed = true;
        stream->errorCode = errorCode;
    }
    return 0;
}

nghttp2_nv header(std::string_view name, std::string_view value)
{
    return { reinterpret_cast<std::uint8_t *>(const_cast<char *>(name.data())),
        reinterpret_cast<std::uint8_t *>(const_cast<char *>(value.data())), name.size(), value.size(),
        NGHTTP2_NV_FLAG_NONE };
}

std::string framed(const std::string &message)
{
    const auto size = std::uint32_t(message.size());
    std::string out { char(0), char(size >> 24), char(size >> 16), char(size >> 8), char(size) };
    return out + message;
}

// Printable, one line and short: the server's words go into the reader's single error line.
std::string sanitised(const std::string &text)
{
    std::string out = text.substr(0, 200);
    for (char &c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return out;
}

enum class Outcome { allClosed, timedOut, connectionLost, notHttp2 };

bool allClosed(const std::vector<Stream> &streams)
{
    return std::all_of(streams.begin(), streams.end(), [](const Stream &s) { return s.closed; });
}

// Moves bytes between nghttp2 and the socket until every stream is closed or something stops the exchange.
Outcome exchange(nghttp2_session *session, Connection &connection, const std::vector<Stream> &streams,
    Clock::time_point deadline)
{
    std::string pending; // serialized frames the socket has not taken yet
    std::uint8_t buffer[16384];
    for (;;) {
        // Everything nghttp2 has to say goes out in as few writes as the socket allows.
        for (;;) {
            const std::uint8_t *data = nullptr;
            const ssize_t n = nghttp2_session_mem_send(session, &data);
            if (n < 0)
                return Outcome::notHttp2;
            if (n == 0)
                break;
            pending.append(reinterpret_cast<const char *>(data), std::size_t(n));
        }
        while (!pending.empty()) {
            const long n
                = connection.send(reinterpret_cast<const std::uint8_t *>(pending.data()), pending.size());
            if (n < 0)
                return Outcome::connectionLost;
            if (n == 0)
                break;
            pending.erase(0, std::size_t(n));
        }
        if (allClosed(streams))
            return Outcome::allClosed;
        // A session that has nothing more to read or write with streams still open was ended by a GOAWAY
        // or a protocol error (nghttp2 answers what is not HTTP/2 with a GOAWAY of its own).
        if (!nghttp2_session_want_read(session) && !nghttp2_session_want_write(session) && pending.empty())
            return Outcome::notHttp2;

        Connection::Ready ready;
        if (!connection.wait(!pending.empty(), deadline, ready))
            return Outcome::timedOut;
        if (!ready.readable)
            continue;
        for (;;) {
            const long n = connection.receive(buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0)
                return allClosed(streams) ? Outcome::allClosed : Outcome::connectionLost;
            if (nghttp2_session_mem_recv(session, buffer, std::size_t(n)) < 0)
                return Outcome::notHttp2;
            if (std::size_t(n) < sizeof buffer)
                break; // drained; poll tells when more arrives
        }
    }
}

// What a closed stream brought: exactly one uncompressed message under HTTP 200 and grpc-status 0.
std::string verdict(Stream &stream, const std::string &method)
{
    if (stream.tooLarge)
        return "sent a reply to " + method + " larger than gRPC allows";
    if (stream.errorCode != NGHTTP2_NO_ERROR)
        return "reset the " + method + " call (HTTP/2 error code " + std::to_string(stream.errorCode) + ")";
    if (stream.httpStatus != "200")
        return "answered " + method + " with HTTP status " + sanitised(stream.httpStatus) + " instead of OK";
    if (!stream.grpcStatus)
        return "answered " + method + " without a gRPC status";
    if (*stream.grpcStatus != "0")
        return "refused " + method + " (grpc-status " + sanitised(*stream.grpcStatus) + ": \""
            + sanitised(stream.grpcMessage) + "\")";
    if (stream.contentType.rfind("application/grpc", 0) != 0)
        return "answered " + method + " without gRPC (content type \"" + sanitised(stream.contentType)
            + "\")";
    const std::string &bytes = stream.received;
    if (bytes.size() < messagePrefixBytes)
        return "answered " + method + " without a message";
    const std::uint32_t length = std::uint32_t(std::uint8_t(bytes[1])) << 24
        | std::uint32_t(std::uint8_t(bytes[2])) << 16 | std::uint32_t(std::uint8_t(bytes[3])) << 8
        | std::uint32_t(std::uint8_t(bytes[4]));
    if (bytes[0] != 0) // compression is only used when the caller offers it, and the reader does not
        return "answered " + method + " with a compressed message";
    if (bytes.size() - messagePrefixBytes != length)
        return "answered " + method + " with a malformed message frame";
    stream.call->reply = bytes.substr(messagePrefixBytes);
    return {};
}

struct SessionDeleter
{
    void operator()(nghttp2_session *s) const { nghttp2_session_del(s); }
};
struct CallbacksDeleter
{
    void operator()(nghttp2_session_callbacks *c) const { nghttp2_session_callbacks_del(c); }
};

} // namespace

void runUnaryCalls(Connection &connection, const std::string &authority, std::vector<UnaryCall> &calls,
    Clock::time_point deadline)
{
    auto failAll = [&calls](const std::string &why) {
        for (UnaryCall &call : calls) {
            if (call.failure.empty() && call.reply.empty())
                call.failure = why;
        }
    };
    for (UnaryCall &call : calls) {
        call.reply.clear();
        call.failure.clear();
    }

    // Declared before the session, so it outlives it: nghttp2 holds pointers into it. Never resized.
    std::vector<Stream> streams(calls.size());

    nghttp2_session_callbacks *rawCallbacks = nullptr;
    if (nghttp2_session_callbacks_new(&rawCallbacks) != 0)
        return failAll(noAnswer);
    const std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter> callbacks(rawCallbacks);
    nghttp2_session_callbacks_set_on_header_callback(rawCallbacks, onHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(rawCallbacks, onData);
    nghttp2_session_callbacks_set_on_stream_close_callback(rawCallbacks, onStreamClose);
    nghttp2_session *rawSession = nullptr;
    if (nghttp2_session_client_new(&rawSession, rawCallbacks, nullptr) != 0)
        return failAll(noAnswer);
    const std::unique_ptr<nghttp2_session, SessionDeleter> session(rawSession);

    // The client preface goes out with the first send; the server is told not to push.
    const nghttp2_settings_entry settings[] { { NGHTTP2_SETTINGS_ENABLE_PUSH, 0 } };
    nghttp2_submit_settings(rawSession, NGHTTP2_FLAG_NONE, settings, std::size(settings));

    for (std::size_t i = 0; i < calls.size(); ++i) {
        Stream &stream = streams[i];
        stream.call = &calls[i];
        stream.framedRequest = framed(calls[i].request);
        const nghttp2_nv headers[] {
            header(":method", "POST"),
            header(":scheme", "http"),
            header(":path", calls[i].path),
            header(":authority", authority),
            header("content-type", "application/grpc"),
            header("te", "trailers"),
        };
        nghttp2_data_provider body;
        body.source.ptr = &stream;
        body.read_callback = readRequest;
        if (nghttp2_submit_request(rawSession, nullptr, headers, std::size(headers), &body, &stream) < 0) {
            stream.closed = true;
            calls[i].failure = noAnswer;
        }
    }

    const Outcome outcome = exchange(rawSession, connection, streams, deadline);
    for (Stream &stream : streams) {
        if (!stream.call->failure.empty())
            continue;
        const std::string method = stream.call->path.substr(stream.call->path.rfind('/') + 1);
        if (stream.closed)
            stream.call->failure = verdict(stream, method);
        else if (outcome == Outcome::connectionLost)
            stream.call->failure = "closed the connection before answering " + method;
        else if (outcome == Outcome::notHttp2)
            stream.call->failure = "gave no valid HTTP/2 answer to " + method;
        else
            stream.call->failure = noAnswer;
    }

    if (outcome == Outcome::allClosed) {
        // Leave politely: a GOAWAY, written if the socket takes it at once, never waited for.
        nghttp2_session_terminate_session(rawSession, NGHTTP2_NO_ERROR);
        const std::uint8_t *data = nullptr;
        for (ssize_t n; (n = nghttp2_session_mem_send(rawSession, &data)) > 0;) {
            if (connection.send(data, std::size_t(n)) != n)
                break;
        }
    }
}

} // namespace statsreader
