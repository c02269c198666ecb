// A real redis-server for a test: on a Unix socket in a directory of its own,
// nothing persisted, stopped by pid. Stopping and starting it again gives an
// empty Redis on the same socket, as a restart without persistence does.
#pragma once

#include <hiredis/hiredis.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/scratchDirectory.h"

namespace lctest {

struct ReplyFree {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

// One command on a connection of its own to the server at 127.0.0.1:`port`,
// after `auth` unless it is empty; the command's reply (an error one
// included), or nullptr when the server does not answer.
Reply commandAt(int port, const std::vector<std::string>& auth,
                const std::vector<std::string>& args);

class RedisServer {
  public:
    RedisServer();  // makes the directory; start() runs the server
    ~RedisServer();
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    // Starts the server and returns once it answers PING; false (with a test
    // failure) when it does not.
    bool start();
    // From the next start on, the server also listens on 127.0.0.1 at a port
    // that was free when this was called.
    void alsoListenOnTcp();
    int port() const { return port_; }
    // From the next start on, the server serves TLS on 127.0.0.1 at a port
    // that was free when this was called, with `cert` and `key`, trusting
    // clients' certificates signed by `ca`, and requiring one when
    // `authClients`. Its Unix socket stays in clear for the test's commands.
    void serveTls(const std::string& cert, const std::string& key, const std::string& ca,
                  bool authClients);
    int tlsPort() const { return tlsPort_; }
    // redis://user:password@127.0.0.1:port/db
    std::string tcpEndpoint(const std::string& user, const std::string& password, int db) const;
    // SIGTERM by pid and waits for the end.
    void stop();

    std::string socketPath() const { return directory_.path() + "/redis.sock"; }
    // The value of VOKLOGOFFSHARE that reaches it.
    std::string endpoint() const { return "unix:" + socketPath(); }
    const std::string& directory() const { return directory_.path(); }

    // One command on the test's own connection (made on first use, and made
    // again after a restart); nullptr when the server is not there.
    Reply command(const std::vector<std::string>& args);

  private:
    ScratchDirectory directory_{"lc-redis"};
    pid_t pid_ = -1;
    int port_ = 0;     // 0: no TCP
    int tlsPort_ = 0;  // 0: no TLS
    std::vector<std::string> tlsArgs_;
    redisContext* connection_ = nullptr;
};

}  // namespace lctest
