// The test host takes the updater's settings from its command line instead of
// the build's configuration.
#include <gtest/gtest.h>

#include "base/json_write.h"
#include "headless_host.h"
#include "support/fake_http_server.h"
#include "support/update_signing.h"

namespace mirelo::test {
namespace {

namespace texts {
#include "platform/updater/texts.inc"
}

TEST_F(HeadlessHostTest, UpdateFlagsPointTheUpdaterAtTheirServiceAndKey) {
  FakeHttpServer service;
  UpdateSigner signer;
  // The reply is set for the path with target, architecture and version filled in, so an update is
  // found only if the host replaced all three placeholders.
  service.set_reply("/updater/linux-x86_64/0.2.2",
                    {.status = 200, .reason = "OK",
                     .body = R"({"version":"0.3.0","url":"http://127.0.0.1:9/p","signature":"c2ln"})"});
  args_ = {"--update-endpoint", service.base_url() + "/updater/{{target}}-{{arch}}/{{current_version}}",
           "--update-pubkey", signer.public_key_file()};
  // A fatal failure inside start() only leaves that function; the macro ends the test too.
  ASSERT_NO_FATAL_FAILURE(start());
  // The service sent no notes, so body is null.
  EXPECT_EQ(ipc("check_for_update").body, R"({"ok":{"version":"0.3.0","body":null}})");
  EXPECT_EQ(service.requests().size(), 1u);
  quit_and_expect_exit_zero();
}

TEST_F(HeadlessHostTest, WithoutUpdateFlagsTheUpdaterIsNotConfigured) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Built with write_json so that the text is escaped as in the host's reply.
  EXPECT_EQ(ipc("install_update").body, write_json(Json{{"err", texts::kNotConfigured}}));
  quit_and_expect_exit_zero();
}

}  // namespace
}  // namespace mirelo::test
