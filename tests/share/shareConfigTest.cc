#include "share/shareConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "share/shareCredentials.h"
#include "tests/support/parseOutcome.h"
#include "tests/support/scratchDirectory.h"

namespace {

ShareEndpoint parsed(const std::string& text) {
    return lctest::expectParsed<ShareEndpoint>(parseShareEndpoint, text);
}

std::string refusal(const std::string& text) {
    return lctest::expectRefused<ShareEndpoint>(parseShareEndpoint, text);
}

TEST(ShareEndpoint, RedisUrlWithEveryPart) {
    ShareEndpoint e = parsed("redis://farm:p@ss:w0rd@redis.example:6380/3");
    EXPECT_FALSE(e.unixSocket);
    EXPECT_EQ(e.user, "farm");
    EXPECT_EQ(e.password, "p@ss:w0rd");  // the last '@' ends the credentials
    EXPECT_EQ(e.host, "redis.example");
    EXPECT_EQ(e.port, 6380);
    EXPECT_EQ(e.db, 3);
    EXPECT_EQ(e.describe().find("w0rd"), std::string::npos);
}

TEST(ShareEndpoint, RedisUrlDefaultsAndUnixSocket) {
    ShareEndpoint e = parsed("redis://localhost");
    EXPECT_EQ(e.port, 6379);
    EXPECT_EQ(e.db, 0);
    EXPECT_FALSE(e.hasPassword);

    ShareEndpoint v6 = parsed("redis://[::1]:6390");
    EXPECT_EQ(v6.host, "::1");
    EXPECT_EQ(v6.port, 6390);

    ShareEndpoint u = parsed("unix:/run/redis/redis.sock?db=2");
    EXPECT_TRUE(u.unixSocket);
    EXPECT_EQ(u.path, "/run/redis/redis.sock");
    EXPECT_EQ(u.db, 2);
}

TEST(ShareEndpoint, MalformedEndpointsAreRefused) {
    for (const char* text :
         {"", "localhost:6379", "redis://", "redis://host:0", "redis://host:x",
          "redis://host:65536", "redis://host/db", "redis://host:", "redis://[::1",
          "redis://[::1]6379", "unix:", "unix:relative.sock", "unix:/r.sock?database=1",
          "unix:/r.sock?db=-1", "unix://host/r.sock", "sentinel://s1:26379", "sentinel://s1:26379/",
          "sentinel://s1:26379,/farm", "sentinel:///farm", "sentinel://s1:x/farm",
          "sentinel://s1/farm?db=x", "sentinel://s1/farm?role=1",
          // Names that would print as two lines.
          "redis://ho\nst", "redis://farm:pw@ho\x7fst:6379", "unix:/run/r\r.sock",
          "sentinel://s1/fa\nrm", "sentinel://s\t1/farm"}) {
        EXPECT_FALSE(refusal(text).empty()) << text;
    }
}

TEST(ShareEndpoint, PercentEncodedCredentialsAreDecoded) {
    ShareEndpoint e = parsed("redis://farm%2Dusr:p%40ss%2fwd%25@[::1]:6380/1");
    EXPECT_EQ(e.user, "farm-usr");
    EXPECT_EQ(e.password, "p@ss/wd%");
    EXPECT_EQ(e.host, "::1");
    EXPECT_EQ(e.db, 1);
    EXPECT_EQ(e.describe(), "redis://[::1]:6380/1");

    // Raw, as far as the last '@' tells it apart from the host.
    EXPECT_EQ(parsed("redis://:p@ss/wd@host/2").password, "p@ss/wd");

    for (const char* text :
         {"redis://:hunter%2@host", "redis://:hunter%zz7@host", "redis://hunter%@host"}) {
        std::string error = refusal(text);
        EXPECT_NE(error.find("two hex digits"), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter"), std::string::npos) << error;
    }
}

TEST(ShareEndpoint, LoneUserinfoIsThePasswordAndNoCredentialIsEverDescribed) {
    for (const char* text :
         {"redis://s3cr3t@cache.example:6390/2", "redis://:s3cr3t@cache.example:6390/2"}) {
        ShareEndpoint e = parsed(text);
        EXPECT_EQ(e.user, "") << text;
        EXPECT_EQ(e.password, "s3cr3t") << text;
        EXPECT_TRUE(e.hasPassword) << text;
        EXPECT_EQ(e.describe(), "redis://cache.example:6390/2") << text;
    }
    ShareEndpoint named = parsed("redis://farmer:s3cr3t@cache.example");
    EXPECT_EQ(named.user, "farmer");
    EXPECT_EQ(named.describe().find("farmer"), std::string::npos) << named.describe();

    ShareEndpoint sentinel = parsed("sentinel://s1:26380/farm");
    sentinel.sentinelUser = "watcher";
    sentinel.sentinelPassword = "w4tch";
    sentinel.user = "farmer";
    sentinel.password = "s3cr3t";
    for (const char* secret : {"watcher", "w4tch", "farmer", "s3cr3t"}) {
        EXPECT_EQ(sentinel.describe().find(secret), std::string::npos) << sentinel.describe();
    }
    wipeShareCredentials(sentinel);
    EXPECT_TRUE(sentinel.user.empty() && sentinel.password.empty() &&
                sentinel.sentinelUser.empty() && sentinel.sentinelPassword.empty());
    EXPECT_FALSE(sentinel.hasPassword || sentinel.hasSentinelPassword);
}

TEST(ShareEndpoint, UnixEndpointRefusesUserinfoWithoutQuotingIt) {
    for (const char* text : {"unix://farm:hunter2@/run/redis.sock", "unix:farm:hunter2@/r.sock",
                             "unix://:hunter2@/r.sock?db=1"}) {
        std::string error = refusal(text);
        EXPECT_NE(error.find("VOKLOGOFFSHAREAUTH"), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
    // The URL form without userinfo, and a path that holds an '@'.
    EXPECT_EQ(parsed("unix:///run/redis.sock").path, "/run/redis.sock");
    EXPECT_EQ(parsed("unix:/run/a@b/redis.sock").path, "/run/a@b/redis.sock");
}

TEST(ShareEndpoint, SentinelEndpoints) {
    ShareEndpoint e = parsed("sentinel://10.0.0.1:26380,[::1]:26381,s3/farm-primary?db=2");
    ASSERT_TRUE(e.viaSentinel());
    ASSERT_EQ(e.sentinels.size(), 3u);
    EXPECT_EQ(e.sentinels[0].host, "10.0.0.1");
    EXPECT_EQ(e.sentinels[0].port, 26380);
    EXPECT_EQ(e.sentinels[1].host, "::1");
    EXPECT_EQ(e.sentinels[2].port, kShareDefaultSentinelPort);
    EXPECT_EQ(e.masterName, "farm-primary");
    EXPECT_EQ(e.db, 2);
    EXPECT_EQ(e.describe(), "sentinel://10.0.0.1:26380,[::1]:26381,s3:26379/farm-primary?db=2");

    std::string error = refusal("sentinel://farm:hunter2@s1:26379/farm");
    EXPECT_NE(error.find("VOKLOGOFFSHAREAUTH"), std::string::npos) << error;
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
}

std::unique_ptr<ShareCredentials> credentialsOf(const std::string& text, std::string& error) {
    auto credentials = std::make_unique<ShareCredentials>();
    if (!parseShareCredentials(text, *credentials, error)) {
        return nullptr;
    }
    return credentials;
}

TEST(ShareCredentialsText, PasswordUserAndSentinelLines) {
    std::string error;
    std::unique_ptr<ShareCredentials> c = credentialsOf("s3cr3t pass\n", error);
    ASSERT_NE(c, nullptr) << error;
    EXPECT_EQ(c->dataNodes.user, "s3cr3t");  // a space names the user
    EXPECT_EQ(c->dataNodes.password, "pass");
    EXPECT_FALSE(c->forSentinels);

    c = credentialsOf("default p a:s@s\r", error);
    ASSERT_NE(c, nullptr) << error;
    EXPECT_EQ(c->dataNodes.user, "default");
    EXPECT_EQ(c->dataNodes.password, "p a:s@s\r");  // all but the newline

    c = credentialsOf("only-a-password\nsentinel watcher sp w\n", error);
    ASSERT_NE(c, nullptr) << error;
    EXPECT_EQ(c->dataNodes.user, "");
    EXPECT_EQ(c->dataNodes.password, "only-a-password");
    ASSERT_TRUE(c->forSentinels);
    EXPECT_EQ(c->sentinels.user, "watcher");
    EXPECT_EQ(c->sentinels.password, "sp w");

    c = credentialsOf("pw\nsentinel spw", error);
    ASSERT_NE(c, nullptr) << error;
    EXPECT_EQ(c->sentinels.user, "");
    EXPECT_EQ(c->sentinels.password, "spw");
}

TEST(ShareCredentialsText, MalformedFilesAreRefusedWithoutQuotingThem) {
    for (const char* text : {"", "\n", " hunter2", "farm \n", "hunter2\n\n", "hunter2\nhunter3",
                             "hunter2\nsentinel \n", "hunter2\nsentinel hunter3\nextra"}) {
        std::string error;
        EXPECT_EQ(credentialsOf(text, error), nullptr) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(error.find("hunter"), std::string::npos) << error;
    }
}

class FarmSecretFile : public ::testing::Test {
  protected:
    void SetUp() override { path_ = directory_ + "/farm.key"; }

    void write(const std::string& bytes, mode_t mode) {
        std::ofstream(path_) << bytes;
        chmod(path_.c_str(), mode);
    }
    bool read(std::string& error) {
        std::vector<std::uint8_t> secret;
        bool ok = readFarmSecret(path_, secret, error);
        EXPECT_EQ(ok, !secret.empty());
        return ok;
    }

    lctest::ScratchDirectory scratch_{"lc-secret"};
    std::string directory_ = scratch_.path();
    std::string path_;
};

TEST_F(FarmSecretFile, ThirtyTwoPrivateBytesAreTakenAsTheyStand) {
    write(std::string(32, 's'), 0600);
    std::vector<std::uint8_t> secret;
    std::string error;
    ASSERT_TRUE(readFarmSecret(path_, secret, error)) << error;
    EXPECT_EQ(secret, std::vector<std::uint8_t>(32, 's'));
}

TEST_F(FarmSecretFile, ShortOpenOrMissingSecretsAreRefused) {
    std::string error;
    EXPECT_FALSE(read(error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;

    write(std::string(31, 's'), 0600);
    EXPECT_FALSE(read(error));

    for (mode_t open : {0640, 0604, 0620, 0602}) {
        write(std::string(40, 's'), open);
        EXPECT_FALSE(read(error)) << std::oct << open;
        EXPECT_NE(error.find("open to group or others"), std::string::npos) << error;
    }

    write(std::string(40, 's'), 0600);
    ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);  // tests run as root
    EXPECT_FALSE(read(error));
    EXPECT_NE(error.find("not owned"), std::string::npos) << error;

    // A FIFO nobody writes to would block the open: refused at once.
    std::remove(path_.c_str());
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    EXPECT_FALSE(read(error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST_F(FarmSecretFile, CredentialsThroughALinkOrAFifoAreRefusedWithoutBlocking) {
    write("farm hunter2\n", 0600);
    std::string link = directory_ + "/auth.link";
    ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
    ShareCredentials credentials;
    std::string error;
    EXPECT_FALSE(readShareCredentials(link, credentials, error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;

    std::string fifo = directory_ + "/auth.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(readShareCredentials(fifo, credentials, error));  // returns: no writer needed
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;

    chmod(path_.c_str(), 0604);
    EXPECT_FALSE(readShareCredentials(path_, credentials, error));
    EXPECT_NE(error.find("open to group or others"), std::string::npos) << error;
    chmod(path_.c_str(), 0600);
    ASSERT_TRUE(readShareCredentials(path_, credentials, error)) << error;
    EXPECT_EQ(credentials.dataNodes.password, "hunter2");
}

// The variables as the service reads them, restored after each test.
class ShareConfigVariables : public FarmSecretFile {
  protected:
    void SetUp() override {
        FarmSecretFile::SetUp();
        write(std::string(40, 's'), 0600);
        authPath_ = directory_ + "/auth";
        setenv("VOKLOGOFFSHAREKEY", path_.c_str(), 1);
        setenv("VOKLOGOFFSHAREAUTH", authPath_.c_str(), 1);
    }
    void TearDown() override {
        for (const char* name : {"VOKLOGOFFSHARE", "VOKLOGOFFSHAREKEY", "VOKLOGOFFSHAREAUTH"}) {
            unsetenv(name);
        }
        FarmSecretFile::TearDown();
    }
    ShareConfigResult read(const std::string& endpoint, const std::string& auth,
                           ShareConfig& config, std::string& error) {
        std::ofstream(authPath_) << auth;
        chmod(authPath_.c_str(), 0600);
        setenv("VOKLOGOFFSHARE", endpoint.c_str(), 1);
        return readShareConfig(config, error);
    }

    std::string authPath_;
};

TEST_F(ShareConfigVariables, CredentialsFileGivesTheUserAndPasswords) {
    ShareConfig redis;
    std::string error;
    ASSERT_EQ(read("redis://127.0.0.1:6390/1", "farm hunter2\n", redis, error),
              ShareConfigResult::On)
        << error;
    EXPECT_EQ(redis.endpoint.user, "farm");
    EXPECT_EQ(redis.endpoint.password, "hunter2");
    EXPECT_TRUE(redis.endpoint.hasPassword);

    ShareConfig sentinel;
    ASSERT_EQ(
        read("sentinel://127.0.0.1:26390/farm", "hunter2\nsentinel hunter3\n", sentinel, error),
        ShareConfigResult::On)
        << error;
    EXPECT_EQ(sentinel.endpoint.password, "hunter2");
    EXPECT_EQ(sentinel.endpoint.sentinelPassword, "hunter3");
    EXPECT_TRUE(sentinel.endpoint.hasSentinelPassword);
}

TEST_F(ShareConfigVariables, CredentialsInTwoPlacesOrForAbsentSentinelsAreRefused) {
    std::string error;
    ShareConfig both;
    EXPECT_EQ(read("redis://:hunter1@127.0.0.1", "hunter2\n", both, error),
              ShareConfigResult::Refused);
    EXPECT_NE(error.find("VOKLOGOFFSHAREAUTH"), std::string::npos) << error;

    ShareConfig noSentinels;
    EXPECT_EQ(read("unix:/run/redis.sock", "hunter2\nsentinel hunter3\n", noSentinels, error),
              ShareConfigResult::Refused);
    EXPECT_NE(error.find("names no sentinels"), std::string::npos) << error;

    ShareConfig open;
    std::ofstream(authPath_) << "hunter2\n";
    chmod(authPath_.c_str(), 0644);
    setenv("VOKLOGOFFSHARE", "unix:/run/redis.sock", 1);
    EXPECT_EQ(readShareConfig(open, error), ShareConfigResult::Refused);
    EXPECT_NE(error.find("open to group or others"), std::string::npos) << error;
    EXPECT_EQ(error.find("hunter"), std::string::npos) << error;
}

// Where the receiver reads: replicas by default where the farm lists them,
// each value checked at start.
TEST_F(ShareConfigVariables, ReadFromReplicasWhereTheFarmListsThemAndBadValuesAreRefused) {
    auto readWith = [&](const std::string& endpoint, const char* readFrom, const char* replicas,
                        ShareConfig& config, std::string& error) {
        for (auto [name, value] : {std::pair{"VOKLOGOFFSHAREREADFROM", readFrom},
                                   std::pair{"VOKLOGOFFSHAREREPLICAS", replicas}}) {
            value != nullptr ? setenv(name, value, 1) : unsetenv(name);
        }
        ShareConfigResult result = read(endpoint, "farm hunter2\n", config, error);
        unsetenv("VOKLOGOFFSHAREREADFROM");
        unsetenv("VOKLOGOFFSHAREREPLICAS");
        return result;
    };
    std::string error;
    ShareConfig sentinels;
    ASSERT_EQ(readWith("sentinel://127.0.0.1:26390/farm", nullptr, nullptr, sentinels, error),
              ShareConfigResult::On)
        << error;
    EXPECT_TRUE(sentinels.endpoint.readFromReplicas);
    ShareConfig sentinelsPrimary;
    ASSERT_EQ(
        readWith("sentinel://127.0.0.1:26390/farm", "primary", nullptr, sentinelsPrimary, error),
        ShareConfigResult::On)
        << error;
    EXPECT_FALSE(sentinelsPrimary.endpoint.readFromReplicas);
    ShareConfig one;
    ASSERT_EQ(readWith("redis://127.0.0.1:6390/2", nullptr, nullptr, one, error),
              ShareConfigResult::On);
    EXPECT_FALSE(one.endpoint.readFromReplicas);

    ShareConfig listed;
    ASSERT_EQ(readWith("redis://127.0.0.1:6390/2", nullptr,
                       "redis://10.0.0.12, redis://[::1]:6391/2,unix:/run/redis/replica.sock",
                       listed, error),
              ShareConfigResult::On)
        << error;
    EXPECT_TRUE(listed.endpoint.readFromReplicas);
    ASSERT_EQ(listed.endpoint.replicas.size(), 3u);
    EXPECT_EQ(listed.endpoint.replicas[0].text(), "10.0.0.12:6379");
    EXPECT_EQ(listed.endpoint.replicas[1].text(), "[::1]:6391");
    EXPECT_EQ(listed.endpoint.replicas[2].text(), "unix:/run/redis/replica.sock");
    EXPECT_EQ(listed.endpoint.user, "farm");  // the replicas take VOKLOGOFFSHARE's

    struct Refused {
        const char* endpoint;
        const char* readFrom;
        const char* replicas;
        const char* said;
    };
    for (const Refused& bad : {
             Refused{"redis://127.0.0.1", "replica", nullptr, "'replica' is neither primary nor"},
             Refused{"redis://127.0.0.1", "", nullptr, "is neither primary nor replicas"},
             Refused{"redis://127.0.0.1", "replicas", nullptr, "no replica is known"},
             Refused{"sentinel://127.0.0.1/farm", nullptr, "redis://10.0.0.12",
                     "names sentinels, which list the replicas"},
             Refused{"redis://127.0.0.1", nullptr, "redis://10.0.0.12,,redis://10.0.0.13",
                     "replica 2: empty"},
             Refused{"redis://127.0.0.1", nullptr, "redis://10.0.0.12,", "replica 2: empty"},
             Refused{"redis://127.0.0.1", nullptr, "redis://farm:hunter9@10.0.0.12",
                     "replica 1: takes no user or password"},
             Refused{"redis://127.0.0.1", nullptr, "sentinel://10.0.0.12/farm",
                     "replica 1: a sentinel endpoint cannot be a replica"},
             Refused{"redis://127.0.0.1", nullptr, "rediss://10.0.0.12",
                     "replica 1: rediss:// beside a VOKLOGOFFSHARE in clear"},
             Refused{"redis://127.0.0.1/2", nullptr, "redis://10.0.0.12/3",
                     "replica 1: database 3 is not VOKLOGOFFSHARE's (2)"},
             Refused{"redis://127.0.0.1", nullptr, "http://10.0.0.12",
                     "replica 1: endpoint must begin with"},
         }) {
        ShareConfig config;
        EXPECT_EQ(readWith(bad.endpoint, bad.readFrom, bad.replicas, config, error),
                  ShareConfigResult::Refused)
            << bad.endpoint << " " << (bad.replicas ? bad.replicas : "");
        EXPECT_NE(error.find(bad.said), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter"), std::string::npos) << error;
        EXPECT_EQ(error.rfind("VOKLOGOFFSHARE", 0), 0u) << error;
    }
}

TEST_F(ShareConfigVariables, TheReadBatchWaitIsTakenOrRefusesTheConfiguration) {
    std::string error;
    ShareConfig standard;
    ASSERT_EQ(read("unix:/run/redis.sock", "hunter2\n", standard, error), ShareConfigResult::On)
        << error;
    EXPECT_EQ(standard.readBatchWait, kShareBatchWaitDefault);

    setenv("VOKLOGOFFSHAREBATCHMS", "0", 1);
    ShareConfig off;
    ASSERT_EQ(read("unix:/run/redis.sock", "hunter2\n", off, error), ShareConfigResult::On)
        << error;
    EXPECT_EQ(off.readBatchWait, std::chrono::milliseconds(0));

    setenv("VOKLOGOFFSHAREBATCHMS", "1000", 1);
    ShareConfig tooLong;
    EXPECT_EQ(read("unix:/run/redis.sock", "hunter2\n", tooLong, error),
              ShareConfigResult::Refused);
    EXPECT_NE(error.find("VOKLOGOFFSHAREBATCHMS"), std::string::npos) << error;
    unsetenv("VOKLOGOFFSHAREBATCHMS");
}

TEST(ShareConfigEnvironment, UnsetEndpointMeansOffWhateverElseIsSet) {
    unsetenv("VOKLOGOFFSHARE");
    setenv("VOKLOGOFFSHAREKEY", "/nonexistent", 1);
    ShareConfig config;
    std::string error;
    EXPECT_EQ(readShareConfig(config, error), ShareConfigResult::Off);
    unsetenv("VOKLOGOFFSHAREKEY");
}

}  // namespace
