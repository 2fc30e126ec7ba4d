// OSC: messages over UDP read by liblo into the queue, and the time stream sent back.
#include "fxhost/inputs/inputs.h"

#include "fxhost/base/base.h"

#include <lo/lo.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The trailing slash belongs to the prefix, so osc_parse cuts it off and compares bare names:
// "/fxhost/seek" leaves "seek".
constexpr const char* oscprefix = "/fxhost/";
constexpr const char* timepath = "/fxhost/time";
constexpr const char* defaulthost = "127.0.0.1";
// UDP's length field is 16 bits, so an ordinary datagram fits whole and recvfrom does not cut it
// short.
constexpr size_t datagrambytes = 65536;

bool isnumber(char type) {
    return type == 'f' || type == 'd' || type == 'i' || type == 'h';
}
bool istext(char type) {
    return type == 's' || type == 'S';
}

// The message's type tags, "none" for none.
std::string tags(const std::vector<oscarg_t>& args) {
    std::string text;
    for (const oscarg_t& a : args)
        text += a.type;
    return text.empty() ? "none" : text;
}

// The types a path takes, checked: `want` one pattern per argument, 'n' a number, 't' a text.
bool typed(const std::vector<oscarg_t>& args, const std::string& want) {
    // The count comes first: the loop indexes args by want, and verbmessage later reads args[0]
    // and args[1] without a size check of its own. An empty pattern takes only an empty list.
    if (args.size() != want.size()) return false;
    for (size_t i = 0; i < want.size(); ++i)
        if (!(want[i] == 'n' ? isnumber(args[i].type) : istext(args[i].type))) return false;
    return true;
}

// The command a path names, with the arguments it takes ('n' a number, 't' a text), those of
// `shot` either none or one.
struct oscverb_t {
    const char* name;
    verb_t verb;
    const char* takes;
    const char* said; // how its help says them
};
// Each pattern fixes which arguments verbmessage may read: "tn" is why set finds its key in
// args[0].text and its value in args[1].number. Change the two together.
const oscverb_t oscverbs[] = {
    {"set", verb_t::set, "tn", "KEY VALUE (s f or s i)"},
    {"seek", verb_t::seek, "n", "SECONDS (f, d, i or h)"},
    {"play", verb_t::play, "", "nothing"},
    {"pause", verb_t::pause, "", "nothing"},
    {"shot", verb_t::shot, "t", "nothing, or PATH (s)"},
    {"quit", verb_t::quit, "", "nothing"},
};

oscparse_t bad(std::string& error, const std::string& why) {
    error = why;
    return oscparse_t::bad;
}

// A message of one of oscverbs, its types checked.
oscparse_t verbmessage(const oscverb_t& v, const std::vector<oscarg_t>& args, command_t& c,
                       std::string& error) {
    // A shot without a path would fail the count against "t", so it skips the type check, and
    // c.path stays empty.
    bool none = v.verb == verb_t::shot && args.empty();
    if (!none && !typed(args, v.takes))
        return bad(error, std::string(oscprefix) + v.name + " takes " + v.said + ", not " +
                              tags(args));
    // Everything but the sender is reset, so no field of an earlier command stays. takemessage
    // fills c.from before parsing and still needs it for the line it prints.
    c = command_t{v.verb, "", 0, 0, "", c.from};
    if (v.verb == verb_t::set) {
        c.key = args[0].text;
        c.value = static_cast<float>(args[1].number);
        // Whatever command_check returns becomes the error; an empty text lets the message
        // through.
        error = std::isfinite(args[1].number) ? command_check(c.key, c.value)
                                              : c.key + ": not a finite number";
    }
    // The comparison is negated so that NaN, which is not >= 0, is refused along with -0.5;
    // isfinite refuses infinity.
    if (v.verb == verb_t::seek && !(args[0].number >= 0 && std::isfinite(args[0].number)))
        error = "/fxhost/seek takes seconds from 0 on";
    if (v.verb == verb_t::seek) c.seconds = args[0].number;
    if (v.verb == verb_t::shot && !none) c.path = args[0].text;
    // This relies on osc_parse having cleared error before the call: text left from earlier would
    // turn a good message bad.
    return error.empty() ? oscparse_t::command : oscparse_t::bad;
}

// "HOST:PORT" of a socket address, numeric.
std::string addresstext(const sockaddr* address, socklen_t length, std::string* host = nullptr) {
    char name[NI_MAXHOST] = "?", service[NI_MAXSERV] = "?";
    // The numeric flags avoid a name lookup, which could hold up the reader at each datagram.
    getnameinfo(address, length, name, sizeof name, service, sizeof service,
                NI_NUMERICHOST | NI_NUMERICSERV);
    if (host) *host = name;
    // An IPv6 address has colons of its own, so it is bracketed to keep the port apart: "::1" with
    // port 9000 gives "[::1]:9000". The text handed back through host has no brackets.
    return std::string(strchr(name, ':') ? "[" : "") + name + (strchr(name, ':') ? "]" : "") +
           ":" + service;
}

// The value of type T at `at`: liblo's arguments lie where the message put them, 4-byte
// aligned, so a double or a 64-bit int is copied out rather than read through lo_arg.
template <typename T> double valueat(const lo_arg* at) {
    T value;
    memcpy(&value, at, sizeof value);
    return static_cast<double>(value);
}

// The arguments of a message liblo read.
std::vector<oscarg_t> argsof(lo_message m) {
    std::vector<oscarg_t> args;
    const char* types = lo_message_get_types(m);
    lo_arg** argv = lo_message_get_argv(m);
    for (int i = 0; types && types[i]; ++i) {
        oscarg_t a;
        a.type = types[i];
        if (a.type == 'f') a.number = valueat<float>(argv[i]);
        if (a.type == 'd') a.number = valueat<double>(argv[i]);
        if (a.type == 'i') a.number = valueat<int32_t>(argv[i]);
        if (a.type == 'h') a.number = valueat<int64_t>(argv[i]);
        if (istext(a.type)) a.text = reinterpret_cast<const char*>(argv[i]);
        // A type that is neither number nor text is kept too, with only its tag set, so that the
        // count stays right and the refusal can name it.
        args.push_back(std::move(a));
    }
    return args;
}

// One datagram from `from`: its command put in the queue, a subscription kept, or why it is
// bad on stderr.
void takemessage(osc_t& osc, char* data, size_t size, const std::string& from,
                 const std::string& host, commandqueue_t& queue,
                 const std::function<void()>& wake) {
    command_t c;
    c.from = "OSC from " + from;
    std::string error;
    int port = 0;
    oscparse_t parsed = oscparse_t::bad;
    // Stays 0 for a bundle, which is never given to liblo; that is how the error below tells a
    // bundle from a message liblo could not read.
    int result = 0;
    // The size test keeps memcmp within the bytes received, since the buffer may hold more from an
    // earlier datagram. The eight bytes compared include the zero that ends "#bundle".
    lo_message m = size >= 8 && memcmp(data, "#bundle", 8) == 0
                       ? nullptr
                       : lo_message_deserialise(data, size, &result);
    if (m) {
        parsed = osc_parse(lo_get_path(data, static_cast<ssize_t>(size)), argsof(m), c, port,
                           error);
        lo_message_free(m);
    } else {
        error = result == 0 ? "bundles are not taken, only messages"
                            : "not an OSC message (liblo error " + std::to_string(result) + ")";
    }
    if (parsed == oscparse_t::bad)
        return (void)fprintf(stderr, "fxhost: %s: %s; ignored\n", terminalsafe(c.from).c_str(),
                             terminalsafe(error).c_str());
    if (parsed == oscparse_t::command) {
        // Queued before the wake, so that whoever is woken can find the command.
        commands_put(queue, std::move(c));
        return wake();
    }
    std::lock_guard<std::mutex> hold(osc.lock);
    // The stream goes to the sender's own address, at the port it names, and replaces any earlier
    // receiver. Port 0 leaves both texts empty, which ends the stream.
    osc.tohost = port ? host : "";
    osc.toport = port ? std::to_string(port) : "";
    // Only the wish is recorded here; osc_tell sees that the count has moved and makes the liblo
    // address itself.
    ++osc.asked;
    if (port)
        fprintf(stderr, "fxhost: OSC: sending %s to %s:%d each frame\n", timepath,
                terminalsafe(host).c_str(), port);
    else
        fprintf(stderr, "fxhost: OSC: %s no longer sent\n", timepath);
}

// The reader: datagrams until the stop pipe is written.
void readmessages(osc_t& osc, commandqueue_t& queue, std::function<void()> wake) {
    std::vector<char> data(datagrambytes);
    while (fdreader_wait(osc.reader)) {
        sockaddr_storage sender{};
        // Set anew each round, because recvfrom overwrites it with the length of the sender's
        // address.
        socklen_t length = sizeof sender;
        ssize_t got = recvfrom(osc.reader.fd, data.data(), data.size(), 0,
                               reinterpret_cast<sockaddr*>(&sender), &length);
        if (got < 0) continue; // EINTR, EAGAIN, or an ICMP error of an earlier send
        std::string host;
        std::string from = addresstext(reinterpret_cast<sockaddr*>(&sender), length, &host);
        takemessage(osc, data.data(), static_cast<size_t>(got), from, host, queue, wake);
    }
}

} // namespace

oscparse_t osc_parse(const std::string& path, const std::vector<oscarg_t>& args, command_t& c,
                     int& port, std::string& error) {
    error.clear();
    // rfind from position 0 matches only at the start of the path. Any other path gives an empty
    // name, which no verb has, and ends as an unknown path.
    std::string name = path.rfind(oscprefix, 0) == 0 ? path.substr(strlen(oscprefix)) : "";
    for (const oscverb_t& v : oscverbs)
        if (name == v.name) return verbmessage(v, args, c, error);
    if (name != "subscribe")
        return bad(error, "unknown path " + quote(path) +
                              ": expected /fxhost/ and set, seek, play, pause, shot, quit or "
                              "subscribe");
    if (!(args.size() == 1 && (args[0].type == 'i' || args[0].type == 'h')))
        return bad(error, "/fxhost/subscribe takes PORT (i), not " + tags(args));
    // The range is checked on the double, before the cast to int, which a large 'h' value would
    // overflow.
    if (!(args[0].number >= 0 && args[0].number <= 65535))
        return bad(error, "/fxhost/subscribe: a port from 0 to 65535, not " +
                              std::to_string(static_cast<long long>(args[0].number)));
    port = static_cast<int>(args[0].number);
    return oscparse_t::subscribe;
}

bool osc_address(const std::string& text, std::string& host, std::string& port,
                 std::string& error) {
    // The last colon splits, so "[::1]:9000" gives "::1" and "9000" once the brackets are off. A
    // bare "9000" listens on the default host, while ":9000" has an empty host and is refused.
    size_t colon = text.rfind(':');
    host = colon == std::string::npos ? defaulthost : text.substr(0, colon);
    port = colon == std::string::npos ? text : text.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    int64_t number = 0;
    if (!host.empty() && number_read(port, 0, 65535, number) == std::errc()) return true;
    error = "--osc " + shown(text) + ": expected [HOST:]PORT, a port from 0 to 65535";
    return false;
}

bool osc_open(osc_t& osc, const std::string& address, std::string& error) {
    std::string host, port;
    if (!osc_address(address, host, port, error)) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int looked = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (looked != 0) {
        error = "--osc " + shown(address) + ": " + gai_strerror(looked);
        return false;
    }
    int fd = -1;
    // Tries the addresses in turn and keeps the first that binds; fd is -1 after the loop when
    // none did.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
            // close may change errno, so the reason bind failed is kept across it for the message
            // below.
            int why = errno;
            close(fd);
            fd = -1;
            errno = why;
        }
    }
    freeaddrinfo(found);
    if (!fdreader_open(osc.reader, fd)) {
        error = "--osc " + shown(address) + ": cannot listen: " + strerror(errno);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // Asked of the socket rather than taken from the address given: with port 0 the system picks
    // the port, and only this shows which.
    getsockname(osc.reader.fd, reinterpret_cast<sockaddr*>(&bound), &length);
    osc.bound = addresstext(reinterpret_cast<sockaddr*>(&bound), length);
    fprintf(stderr, "fxhost: OSC at %s\n", osc.bound.c_str());
    return true;
}

void osc_start(osc_t& osc, commandqueue_t& queue, std::function<void()> wake) {
    // std::thread copies its arguments, hence std::ref. The reader uses osc and queue by
    // reference, so both must outlive it, and wake is called on the reader's thread.
    osc.reader.thread = std::thread(readmessages, std::ref(osc), std::ref(queue), std::move(wake));
}

void osc_tell(osc_t& osc, double seconds, int64_t step) {
    {
        std::lock_guard<std::mutex> hold(osc.lock);
        // Several subscriptions between two calls make one address, of the latest: with made 1 and
        // asked 3, made becomes 3 at once.
        if (osc.made != osc.asked) {
            if (osc.to) lo_address_free(static_cast<lo_address>(osc.to));
            osc.to = osc.tohost.empty() ? nullptr
                                        : lo_address_new(osc.tohost.c_str(), osc.toport.c_str());
            osc.made = osc.asked;
        }
    }
    // The lock is already released, so sending does not hold up the reader. That works because the
    // reader never touches osc.to; osc_tell and osc_stop must not run at the same time.
    if (!osc.to) return;
    // The step is capped to fit OSC's 32-bit 'i': 3000000000 goes out as 2147483647 instead of
    // wrapping to a negative number.
    lo_send(static_cast<lo_address>(osc.to), timepath, "fi", static_cast<float>(seconds),
            static_cast<int32_t>(std::min<int64_t>(step, INT32_MAX)));
}

void osc_stop(osc_t& osc) {
    fdreader_stop(osc.reader);
    if (osc.to) lo_address_free(static_cast<lo_address>(osc.to));
    // Cleared so that a second osc_stop does not free the address again.
    osc.to = nullptr;
}
