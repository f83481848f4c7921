#pragma once
// The peer directory: installations that share tracks register here, and others ask it
// which installations hold a track. Over HTTP (plain text), below one base path:
//
//   POST <base>register?id=PEER&port=N   X-Peer-Secret: S   body: one track id a line
//        -> "pid=N\naddress=A\nkept=K\nttl-ms=T\n"; a registration again with the same
//           secret renews it and replaces its tracks
//   POST <base>renew?id=PEER              X-Peer-Secret: S   -> "ttl-ms=T\n"
//   POST <base>withdraw?id=PEER           X-Peer-Secret: S   -> "withdrawn\n"
//   GET  <base>holders?rid=R  -> one line per holder, "pid<TAB>address<TAB>port"
//
// Safety:
// - The address stored is the one the connection comes from; nothing in the request can
//   name another (a field or header naming one is ignored), so nobody can point others at
//   a third computer.
// - The first registration of a peer id keeps a hash of its secret; renewing, replacing
//   and withdrawing need the same secret (403 otherwise) while the registration lives.
// - A registration expires ttl after its last renewal; an expired one is never answered
//   and is swept away, after which its id is free again.
// - One registration keeps at most maxTracks tracks (the rest are dropped and the answer
//   says how many were kept), the body is refused past bodyBytes before it is read, one
//   address holds at most maxPerAddress live registrations, and a lookup answers at most
//   maxHolders peers (the most recently renewed first).

#include <cstddef>
#include <memory>
#include <string>

namespace peerdir {

struct DirectoryOptions {
    std::string databaseFile; // SQLite file; ":memory:" keeps nothing
    std::string bindAddress = "127.0.0.1";
    int port = 0;
    long long ttlMs = 5 * 60 * 1000;
    size_t maxTracks = 20000;
    size_t maxPerAddress = 64;
    size_t maxHolders = 50;
    size_t maxTrackIdBytes = 64;
    int threads = 8;
};

class PeerDirectory {
public:
    explicit PeerDirectory(DirectoryOptions options); // throws std::runtime_error
    ~PeerDirectory();
    PeerDirectory(const PeerDirectory &) = delete;
    PeerDirectory &operator=(const PeerDirectory &) = delete;

    // Binds the listening socket; the port, or -1.
    int bind();
    // Serves until stop().
    bool run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace peerdir
