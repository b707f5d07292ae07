/*
 * Answers a recorder's basic session for the peer: log-in, device parameters, camera list, date,
 * and the opening and running of stream channels. The peer calls greet for a new connection and
 * handle for each request; handle inflates the payload, logs the request, offers it to the
 * extension unless it is a log-in, and otherwise answers it itself. Settings are copied from
 * m_config at the start of each call, so one request sees one configuration throughout. The logs,
 * the channels, the extension and the configuration share m_mutex, and m_changed wakes waiting
 * callers when a request, log-in or channel changes.
 */
#include "peers/recorder/session/RecorderSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include "core/data/ByteStream.h"
#include "peers/recorder/PeerWire.h"

namespace oxpeer {

namespace {
// A request payload the session inflates at most to this size.
constexpr size_t kMaxInflated = 64u << 20;

Bytes listBytes(const wire::ListWriter& list)
{
    return list.bytes();
}

// Calls fn(const wire::Item&) for every item of a list; false when the
// bytes are no list.
template <class Fn>
bool walk(const uint8_t* data, size_t length, Fn&& fn)
{
    // The inner function returns true for each item, so the walk is never cut short by fn and its
    // result tells only whether the bytes are a list.
    return wire::walkList(data, length, [&](const wire::Item& item) {
        fn(item);
        return true;
    });
}

// True when a UDP socket can be bound to the address and port: nobody
// receives there yet.
bool udpPortFree(const std::string& address, uint16_t port)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    // Port 0 has to be turned away here: bind would take it as "choose a port" and succeed, which
    // says nothing about the port asked for.
    if (port == 0 || inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1)
        return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The bind is only a probe. The socket is closed again at once, so the receiver can bind the
    // port after the answer.
    bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    ::close(fd);
    return free;
}

// Deleters for unique_ptr, so that each early return of openSealed frees the OpenSSL objects.
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
}

RecorderSession::RecorderSession(RecorderPeer& peer, SessionConfig config) : m_peer(peer), m_config(std::move(config))
{
    // Both handlers capture this, so the session must stay at its address while they are set; the
    // destructor takes them out again. The peer therefore has to outlive the session.
    m_peer.setHandler([this](const Request& r, std::vector<Reply>& replies) { return handle(r, replies); });
    m_peer.setConnectHandler([this](int connection, std::vector<Reply>& replies) { greet(connection, replies); });
}

RecorderSession::~RecorderSession()
{
    m_peer.setHandler(nullptr);
    m_peer.setConnectHandler(nullptr);
}

// Takes effect with the next request or greeting: one already being answered works on the copy it
// took at its start.
void RecorderSession::setConfig(const SessionConfig& config)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config = config;
}

// Replaces the extension; only one is held. A layer that wants to pass requests on to the one
// before it has to fetch that with extension() first.
void RecorderSession::setExtension(RecorderPeer::Handler extension)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_extension = std::move(extension);
}

RecorderPeer::Handler RecorderSession::extension() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_extension;
}

SessionConfig RecorderSession::config() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_config;
}

std::vector<Request> RecorderSession::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<LoginRecord> RecorderSession::logins() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logins;
}

int RecorderSession::inflateErrors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inflateErrors;
}

// The caller must hold m_mutex. count and waitFor share this because the mutex is not recursive,
// so they cannot call a method that locks it again.
int RecorderSession::countLocked(uint16_t target, uint16_t com) const
{
    return static_cast<int>(std::count_if(m_requests.begin(), m_requests.end(),
                                          [&](const Request& r) { return r.target == target && r.com == com; }));
}

int RecorderSession::count(uint16_t target, uint16_t com) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return countLocked(target, com);
}

// Waits until the total in the log reaches times, not for that many new requests: with two already
// logged, waiting for one more takes times = 3. Returns false when the time runs out first.
bool RecorderSession::waitFor(uint16_t target, uint16_t com, int times, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return countLocked(target, com) >= times; });
}

std::vector<StreamChannelRecord> RecorderSession::streamChannels() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channels;
}

// ---- payloads ----

Bytes RecorderSession::deviceParameters(const SessionConfig& config)
{
    wire::ListWriter list;
    list.addText(1, config.serialNumber);
    uint8_t mode[2];
    wire::put16(mode, config.serviceMode);
    list.add(2, mode, sizeof mode);
    list.addText(3, config.programVersion);
    list.addText(4, config.versionText);
    // The mapping goes into a nested list (tag 2020) that opens with the key 12 in an item 2042;
    // without cameras in the mapping the whole nested list is left out.
    if (!config.cameraMapping.empty()) {
        wire::ListWriter any;
        uint8_t twelve[2];
        wire::put16(twelve, 12);
        any.add(2042, twelve, sizeof twelve);
        for (const auto& [camera, value] : config.cameraMapping) {
            // Six bytes hold exactly the 16-bit camera number and the 32-bit value written below.
            uint8_t item[6];
            ox::ByteWriter out(item, sizeof item);
            out.u16(camera);
            out.u32(value);
            any.add(2143, item, sizeof item);
        }
        list.addList(2020, any);
    }
    return listBytes(list);
}

Bytes RecorderSession::cameraList(const SessionConfig& config)
{
    wire::ListWriter list;
    for (const auto& [number, name] : config.cameras) {
        Bytes item;
        ox::ByteWriter out(item);
        out.u16(number);
        // The size plus one takes in the terminating NUL that c_str provides, so each name ends
        // with it on the wire.
        out.bytes(name.c_str(), name.size() + 1);
        list.add(5, item);
    }
    return listBytes(list);
}

// Compresses into a raw deflate stream: the negative window bits leave out the zlib header and
// checksum, and inflateRaw expects the same. Returns empty bytes on failure.
Bytes RecorderSession::deflateRaw(const Bytes& in)
{
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // The buffer is sized from deflateBound so that the single deflate call with Z_FINISH can
    // complete; anything but Z_STREAM_END counts as failure.
    Bytes out(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return result == Z_STREAM_END ? out : Bytes{};
}

// Succeeds only when the end of the deflate stream is reached. On failure out keeps whatever was
// inflated before, and handle logs and answers the request with that partial payload.
bool RecorderSession::inflateRaw(const Bytes& in, Bytes& out)
{
    out.clear();
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int result = Z_OK;
    uint8_t chunk[16384];
    while (result == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        result = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        // A buffer error with no input left means the stream is truncated, and ends the loop as a
        // failure. The size is checked after each chunk, so out can pass kMaxInflated by up to one
        // chunk of 16384 bytes before a stream that is still running is given up.
        if (out.size() > kMaxInflated || (result == Z_BUF_ERROR && z.avail_in == 0))
            break;
        if (result == Z_BUF_ERROR)
            result = Z_OK;
    }
    inflateEnd(&z);
    return result == Z_STREAM_END;
}

// Opens one sealed text: the private key recovers the session key from sealedKey, and that key
// decrypts cipherText with triple DES in CBC mode. On false, error says which step failed and text
// is left as it was.
bool RecorderSession::openSealed(const std::string& keyPath, const Bytes& cipherText, const Bytes& sealedKey,
                                 const uint8_t iv[8], std::string& text, std::string& error)
{
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    if (FILE* file = std::fopen(keyPath.c_str(), "rb")) {
        key.reset(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
        std::fclose(file);
    }
    // A file that cannot be opened and one that holds no readable key end up here alike, with the
    // same message.
    if (!key) {
        error = "no private key at " + keyPath;
        return false;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_OpenInit(ctx.get(), EVP_des_ede3_cbc(), sealedKey.data(), static_cast<int>(sealedKey.size()),
                             iv, key.get()) != 1) {
        error = "the sealed key does not open";
        return false;
    }
    // Decryption can need up to one cipher block beyond the input length, which the extra 16 bytes
    // cover; the real length is n + last, known only after the final step has removed the padding.
    Bytes plain(cipherText.size() + 16);
    int n = 0, last = 0;
    if (EVP_OpenUpdate(ctx.get(), plain.data(), &n, cipherText.data(), static_cast<int>(cipherText.size())) != 1 ||
        EVP_OpenFinal(ctx.get(), plain.data() + n, &last) != 1) {
        error = "the text does not decrypt";
        return false;
    }
    plain.resize(static_cast<size_t>(n + last));
    // The decrypted text must end with a NUL, which is checked and then dropped from the result.
    if (plain.empty() || plain.back() != 0) {
        error = "the text has no NUL";
        return false;
    }
    text.assign(reinterpret_cast<const char*>(plain.data()), plain.size() - 1);
    return true;
}

// ---- answering ----

Reply RecorderSession::answer(const SessionConfig& config, uint16_t ack, Bytes payload, uint32_t lParam)
{
    Reply reply;
    reply.ack = ack;
    reply.lParam = lParam;
    // Empty payloads stay empty even in compressed mode, since deflating nothing would still give
    // a few bytes.
    reply.payload = config.compressed && !payload.empty() ? deflateRaw(payload) : std::move(payload);
    return reply;
}

void RecorderSession::greet(int, std::vector<Reply>& replies)
{
    SessionConfig config = this->config();
    if (!config.greet)
        return;
    // Sent without a request, so target, com and ident are filled in by hand; the payload is the
    // same as in the answer to request (4, 2).
    Reply hello = answer(config, 1, deviceParameters(config));
    hello.target = 4;
    hello.com = 2;
    hello.ident = 2;
    replies.push_back(hello);
}

// Finds the form of the log-in from its payload, then brings each form into the same slots:
// texts[1] and [2] are the first user and password, [3] and [4] the second. A list with an item
// 2020 is sealed, one with an item 2173 is a plain list, and other bytes ending in NUL are a
// single password.
LoginRecord RecorderSession::readLogin(const Request& request, const SessionConfig& config) const
{
    LoginRecord login;
    login.connection = request.connection;
    const Bytes& p = request.payload;
    bool sealed = false, listed = false;
    bool isList = walk(p.data(), p.size(), [&](const wire::Item& item) {
        sealed = sealed || item.tag == 2020;
        listed = listed || item.tag == 2173;
    });
    if (isList && sealed) {
        login.kind = LoginRecord::Sealed;
        walk(p.data(), p.size(), [&](const wire::Item& item) {
            if (item.tag != 2020)
                return;
            int index = -1;
            Bytes cipherText, sealedKey, ivField;
            walk(item.data, item.length, [&](const wire::Item& inner) {
                uint16_t key = 0;
                if (!inner.key(key))
                    return;
                if (inner.tag == 2042) {
                    index = key;
                } else if (inner.tag == 2153) {
                    // The two bytes before the content are left out; the key read above tells
                    // which of the three parts this is.
                    Bytes rest(inner.data + 2, inner.data + inner.length);
                    if (key == 3)
                        cipherText = rest;
                    else if (key == 1)
                        sealedKey = rest;
                    else if (key == 2)
                        ivField = rest;
                }
            });
            // The index picks a slot in texts, so it must be 1 to 4. The vector field must have 16
            // bytes, of which the cipher uses the first 8. An error in one sealed item stays set
            // and fails the whole log-in, even when the other items open.
            if (index < 1 || index > 4 || ivField.size() != 16) {
                login.error = "malformed sealed item";
                return;
            }
            std::string text, error;
            if (!openSealed(config.privateKeyPath, cipherText, sealedKey, ivField.data(), text, error))
                login.error = error;
            else
                login.texts[index] = text;
        });
    } else if (isList && listed) {
        login.kind = LoginRecord::List;
        walk(p.data(), p.size(), [&](const wire::Item& item) {
            uint16_t key = 0;
            uint32_t value = 0;
            if (item.tag == 2173 && item.key(key) && (key == 2 || key == 3))
                login.texts[key] = item.text(2);
            else if (item.tag == 2143 && item.keyU32(key, value) && key == 1 && value == 30711)
                login.hasClientVersion = true;
        });
        // A list carries passwords only: in the slots of password 1 and 2.
        std::string second = login.texts[3];
        // Key 3 of a list is the second password, but slot 3 is the second user's in the
        // comparison below, so the text moves on to slot 4.
        login.texts[3].clear();
        login.texts[4] = second;
    } else if (!p.empty() && p.back() == 0) {
        login.kind = LoginRecord::Plain;
        login.texts[2] = std::string(reinterpret_cast<const char*>(p.data()));
    }
    if (login.kind == LoginRecord::Unreadable || !login.error.empty())
        return login;
    // Both passwords must match in every form; user names are compared only for sealed log-ins,
    // the only form that carries them. A single plain password fills slot 2 alone, so it passes
    // only when password2 is empty.
    login.accepted = login.texts[2] == config.password1 && login.texts[4] == config.password2 &&
                     (login.kind != LoginRecord::Sealed ||
                      (login.texts[1] == config.user1 && login.texts[3] == config.user2));
    return login;
}

// Com 1 lists the channels on offer, 2 opens one, 6 prepares it, 4 starts or stops it and 3
// releases it. It takes m_mutex itself, so it must be called without it.
Reply RecorderSession::streamChannelAnswer(const Request& r, const SessionConfig& config)
{
    const uint16_t refused = 2;
    wire::ListWriter list;
    if (r.com == 1) {
        for (const StreamChannelOffer& offer : config.streamChannels) {
            wire::ListWriter channel;
            channel.addLongPair(1, offer.port);
            channel.addTextPair(2, offer.name);
            channel.addTextPair(5, offer.codec);
            channel.addShortPair(12, offer.value);
            list.addList(2020, channel);
        }
        return answer(config, 1, listBytes(list));
    }
    if (r.com == 2) {
        StreamChannelRecord record;
        record.ident = r.ident;
        walk(r.payload.data(), r.payload.size(), [&](const wire::Item& item) {
            uint16_t key = 0, value = 0;
            if (item.tag == 2173 && item.key(key) && key == 1)
                record.address = item.text(2);
            if (item.tag != 2133 || !item.keyU16(key, value))
                return;
            // The request counts channels from 1, the record from 0: value 1 becomes selector 0.
            if (key == 1)
                record.selector = value - 1;
            else if (key == 2)
                record.localPort = value;
            else if (key == 3)
                record.kind = value;
        });
        // The address and port must still be unbound, so a client that binds its receiving socket
        // before asking is refused. An address that is not this machine's fails as well.
        record.refused = !udpPortFree(record.address, record.localPort);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (record.refused) {
            m_channels.push_back(record);
            m_changed.notify_all();
            return answer(config, refused, {}, record.localPort != 0 ? config.portTakenReason : 0);
        }
        // Released channels still count, so their ports are not handed out again. With a first
        // port of 5000, the third channel opened gets 5000 + 2 * 2 = 5004. The lock is held from
        // the count to the push_back, so two openings cannot arrive at the same number.
        uint32_t opened = 0;
        for (const StreamChannelRecord& c : m_channels)
            opened += c.refused ? 0 : 1;
        record.remotePort = config.firstStreamPort + 2 * opened;
        m_channels.push_back(record);
        m_changed.notify_all();
        list.addLongPair(1, record.remotePort);
        list.addLongPair(3, record.localPort);
        list.addTextPair(2, record.address);
        return answer(config, 1, listBytes(list));
    }
    // Coms 3, 4 and 6 name an opened channel by its remote port.
    std::lock_guard<std::mutex> lock(m_mutex);
    StreamChannelRecord* channel = nullptr;
    for (StreamChannelRecord& c : m_channels)
        if (!c.refused && !c.released && c.remotePort == r.lParam)
            channel = &c;
    // Refused and released channels are passed over in the search, so a second release of the same
    // port is refused.
    if (!channel || (r.com != 3 && r.com != 4 && r.com != 6))
        return answer(config, refused, {});
    m_changed.notify_all();
    if (r.com == 3) {
        channel->released = true;
        channel->started = false;
        return answer(config, 1, {}, r.lParam);
    }
    if (r.com == 6) {
        channel->prepared = true;
        return answer(config, 1, {}, r.lParam);
    }
    // A request without the item for key 1 leaves this false and so stops the channel.
    bool start = false;
    walk(r.payload.data(), r.payload.size(), [&](const wire::Item& item) {
        uint16_t key = 0;
        uint32_t value = 0;
        if (item.tag == 2143 && item.keyU32(key, value) && key == 1)
            start = value != 0;
    });
    channel->started = start;
    list.addLongPair(1, channel->remotePort);
    list.addLongPair(7, start ? 1 : 0);
    return answer(config, 1, listBytes(list), r.lParam);
}

// Returns false only for requests listed in leaveToRules, which are logged but not answered here.
// Every other request gets an answer, unless an extension takes it and adds none.
bool RecorderSession::handle(const Request& received, std::vector<Reply>& replies)
{
    SessionConfig config = this->config();
    Request r = received;
    bool inflated = true;
    // The client's sub-protocol frames are never compressed.
    bool subFrame = r.target == 1 && r.com == 8;
    if (config.compressed && !r.payload.empty() && !subFrame) {
        Bytes plain;
        inflated = inflateRaw(r.payload, plain);
        r.payload = plain;
    }
    {
        // Logged before it is answered, with the payload already inflated, so waitFor can return
        // before the answer has gone out.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(r);
        if (!inflated)
            ++m_inflateErrors;
        m_changed.notify_all();
    }
    if (config.leaveToRules.count({r.target, r.com}))
        return false;
    // Copied under the lock but called without it, so the extension can use session methods that
    // lock m_mutex, such as config().
    RecorderPeer::Handler extension;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        extension = m_extension;
    }
    bool login = r.target == 4 && r.com == 1;
    if (!login && extension && extension(r, replies)) {
        // Extensions give plain payloads and they are deflated here; one already passed through
        // answer() with a compressed configuration would be deflated twice.
        for (Reply& reply : replies)
            if (config.compressed && reply.kind == Reply::Answer && !reply.payload.empty())
                reply.payload = deflateRaw(reply.payload);
        return true;
    }

    Bytes emptyList = {0x00, 0x00, 0xFF, 0xFF};
    switch (requestCode(r.target, r.com)) {
    case requestCode(4, 1): {  // log-in
        LoginRecord login = readLogin(r, config);
        {
            // A failed log-in is recorded too, with its error, before the answer is chosen.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_logins.push_back(login);
            m_changed.notify_all();
        }
        if (login.accepted)
            replies.push_back(answer(config, 1, {}, config.sessionParameter));
        else
            replies.push_back(answer(config, config.refusalAck, {}));
        return true;
    }
    case requestCode(4, 2):
        replies.push_back(answer(config, 1, deviceParameters(config), r.lParam));
        return true;
    case requestCode(4, 8):
        // The camera mask travels in LParam; the payload stays empty.
        replies.push_back(answer(config, 1, {}, config.activeCameras));
        return true;
    case requestCode(3, 2):
        replies.push_back(answer(config, 1, cameraList(config)));
        return true;
    case requestCode(3, 4): {
        Bytes date;
        ox::ByteWriter out(date);
        for (uint16_t v : config.dateTime)
            out.u16(v);
        replies.push_back(answer(config, 1, date, 1));
        return true;
    }
    case requestCode(200, 1):
    case requestCode(200, 2):
    case requestCode(200, 3):
    case requestCode(200, 4):
    case requestCode(200, 6):
        replies.push_back(streamChannelAnswer(r, config));
        return true;
    case requestCode(3, 8):
    case requestCode(4, 17):
    case requestCode(4, 34):
    case requestCode(4, 26):
        replies.push_back(answer(config, 1, emptyList));
        return true;
    default:
        // Requests without a case of their own are still acknowledged with Ack 1, those to target
        // 2 with an empty list and the others without a payload.
        replies.push_back(answer(config, 1, r.target == 2 ? emptyList : Bytes{}));
        return true;
    }
}

}  // namespace oxpeer
