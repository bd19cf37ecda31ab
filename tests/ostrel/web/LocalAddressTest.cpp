#include "ostrel/web/LocalAddress.h"

#include <gtest/gtest.h>

#include "ostrel/web/LinuxSecurityValidations.h"

TEST(LocalAddressTest, RefererMustNameThisServerAsTheBrowserReachedIt) {
  const uint32_t loopback = 0x7F000001;
  for (const char* url : {"http://127.0.0.1:8091", "http://127.0.0.1:8091/", "http://127.0.0.1:8091/index.html",
                          "http://127.0.0.1:8091/a?b", "http://127.0.0.1:8091#x", "http://127.0.0.1:8091?q"})
    EXPECT_TRUE(namesServer(url, loopback, 8091)) << url;
  EXPECT_TRUE(namesServer("http://127.0.0.1/", loopback, 80));
  EXPECT_TRUE(namesServer("http://127.0.1.1:8091/", 0x7F000101, 8091));
  for (const char* url : {"https://127.0.0.1:8091/", "http://localhost.attacker.example:8091/",
                          "http://127.0.0.1.evil.example:8091/", "http://127.0.0.1:8091@evil.example/",
                          "HTTP://127.0.0.1:8091/", "http:/127.0.0.1:8091/", "ftp://127.0.0.1:8091/", "", "http://",
                          // Another program's page on the same machine is not this server's,
                          "http://127.0.0.1:8000/", "http://127.0.0.1/", "http://127.0.0.1:08091/",
                          "http://127.0.0.1:80910/", "http://127.0.0.1:+8091/",
                          // nor is a page on another loopback address, which another user may hold,
                          "http://127.0.0.2:8091/", "http://127.0.1.1:8091/", "http://127.1:8091/",
                          // nor one by the name localhost, which a browser may reach over IPv6.
                          "http://localhost:8091/", "http://LOCALHOST:8091/", "http://[::1]:8091/"})
    EXPECT_FALSE(namesServer(url, loopback, 8091)) << url;
}

TEST(LocalAddressTest, HostHeaderMustNameALocalHost) {
  for (const char* host : {"localhost", "localhost:8091", "127.0.0.1", "127.0.0.1:9000", "127.0.1.1:8091"})
    EXPECT_TRUE(isLocalHostName(host)) << host;
  for (const char* host : {"evil.example", "evil.example:8091", "localhost.evil.example", "127.0.0.1.nip.io", "",
                           "10.0.0.1", "[::1]:8091", "localhost:x"})
    EXPECT_FALSE(isLocalHostName(host)) << host;
}

TEST(SecurityValidationsTest, FindsTheClientRowPreferringTheConnectionItself) {
  const uint32_t loop = 0x7F000001, other = 0x0A000005;
  std::vector<TcpRow> rows = {
      {other, 40000, other, 80, 1001},   // another user's socket with the same port number
      {loop, 40000, loop, 9999, 1002},   // same port, wrong server port
      {loop, 40000, loop, 8091, 1003},   // the connection itself
      {loop, 8091, loop, 40000, 1004},   // the server's end
  };
  uid_t owner = 0;
  ASSERT_TRUE(LinuxSecurityValidations::findOwner(rows, 40000, 8091, owner));
  EXPECT_EQ(1003u, owner);
  // With the server port unknown, a loopback row still wins over an earlier other one.
  ASSERT_TRUE(LinuxSecurityValidations::findOwner(rows, 40000, 0, owner));
  EXPECT_EQ(1002u, owner);
  // A port no row carries, or a connection that is not the one asked about, is refused.
  EXPECT_FALSE(LinuxSecurityValidations::findOwner(rows, 40001, 8091, owner));
  EXPECT_FALSE(LinuxSecurityValidations::findOwner({rows[0]}, 40000, 80, owner));
  EXPECT_FALSE(LinuxSecurityValidations::findOwner({}, 0, 0, owner));
}

TEST(SecurityValidationsTest, SameUserAndAdministratorsMayConnect) {
  EXPECT_TRUE(LinuxSecurityValidations::mayConnect(geteuid()));
  EXPECT_TRUE(LinuxSecurityValidations::mayConnect(0));
  if (geteuid() != 65534) {
    EXPECT_FALSE(LinuxSecurityValidations::mayConnect(65534));
  }
  // Nothing listens on port 1 of loopback, so no row carries it.
  EXPECT_FALSE(LinuxSecurityValidations().validate(1));
}
