// Shared pieces of the account command tests: the table of service answers every
// networked command must map, and small helpers around the fake server.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json_value.h"
#include "cloud/status.h"
#include "support/cloud_env.h"

namespace mirelo::test {

// One way the service (or the road to it) can answer, with the text the command
// must return.  `closed_port` points the cloud address at a port nobody listens on.
struct AnswerCase {
  std::string name;
  FakeReply reply;
  std::string want;
  bool closed_port = false;
};

// The failures every account request maps the same way, plus a 401 whose text
// differs per command and a device-mismatch 401.
inline std::vector<AnswerCase> failure_answers(const std::string& text_401) {
  return {
      {"400", answer(400, R"({"error":"x"})"), "请求参数有误"},
      {"401", answer(401, R"({"error":"x"})"), text_401},
      {"401 device mismatch", answer(401, "", {{"x-mirelo-auth-error", "device_mismatch"}}), "登录设备已变更，请重新登录"},
      {"403", answer(403), "账号已被封禁"},
      {"409", answer(409), "邮箱已被注册"},
      {"413", answer(413), "请求内容过大"},
      {"429", answer(429), "操作过于频繁，请稍后再试"},
      {"500", answer(500, R"({"ok":true})"), "服务暂时不可用，请稍后再试"},
      {"404", answer(404), "服务暂时不可用，请稍后再试"},
      {"302 not followed", answer(302, "", {{"Location", "/account/elsewhere"}}), "服务暂时不可用，请稍后再试"},
      {"200 not json", answer(200, "ok"), "响应解析失败"},
      {"200 empty", answer(200, ""), "响应解析失败"},
      {"connection closed", no_answer(), "网络请求失败，请检查网络连接后重试"},
      {"closed port", answer(200, "{}"), "网络请求失败，请检查网络连接后重试", true},
  };
}

// A base address on 127.0.0.1 where nothing listens any more.
inline std::string closed_port_url() {
  FakeHttpServer gone;
  return gone.base_url();
}

inline Json parse(const std::string& text) { return Json::parse(text); }

// Puts the process-wide usage cache back to empty around each test.
class UsageCacheReset : public ::testing::Test {
 protected:
  void SetUp() override { set_cloud_usage_cache(std::nullopt); }
  void TearDown() override { set_cloud_usage_cache(std::nullopt); }
};

}  // namespace mirelo::test
