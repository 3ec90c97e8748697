/*
 * Checks how dropped files travel from the desktop to a page: a uri-list text is turned into local
 * paths, the paths are packed into a drag event payload, and the payload is read back with its
 * shape checked. The last test goes through the shell command layer instead and shows that a page
 * cannot send the drag event itself.
 */
#include "platform/drag_drop.h"

#include <gtest/gtest.h>

#include "platform/headless_shell.h"
#include "platform/shell_commands.h"

namespace mirelo {
namespace {

using Paths = std::vector<std::string>;

TEST(DragDrop, LocalFilesOfAUriList) {
  struct Case {
    const char* list;
    Paths want;
  } cases[] = {
      {"file:///home/u/backup.zip\r\n", {"/home/u/backup.zip"}},
      {"file:///home/u/a%20b.zip\nfile://localhost/tmp/%E5%A4%87%E4%BB%BD.ZIP", {"/home/u/a b.zip", "/tmp/\xE5\xA4\x87\xE4\xBB\xBD.ZIP"}},
      {"# a comment\r\nFILE:///x.zip\r\n\r\n", {"/x.zip"}},
      // Other schemes, other hosts, broken escapes and NUL bytes are not local files.
      {"https://example.com/a.zip\nfile://server/share/a.zip\nfile:///bad%2\nfile:///nul%00.zip\nfile:relative.zip", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(file_paths_from_uri_list(c.list), c.want) << c.list;
}

TEST(DragDrop, PayloadsCarryPathsOnEnterAndDropOnly) {
  // The type decides whether paths appear at all: enter and drop carry the key even when the list
  // is empty, while over leaves out the paths it is given.
  EXPECT_EQ(drag_drop_payload("drop", {"/a.zip"}), (Json{{"type", "drop"}, {"paths", {"/a.zip"}}}));
  EXPECT_EQ(drag_drop_payload("enter", {}), (Json{{"type", "enter"}, {"paths", Json::array()}}));
  EXPECT_EQ(drag_drop_payload("over", {"/a.zip"}), (Json{{"type", "over"}}));

  // Paths on a leave event are dropped before their type matters, so the number 3 does no harm.
  EXPECT_EQ(read_drag_drop_payload({{"type", "leave"}, {"paths", 3}}), (Json{{"type", "leave"}}));
  // Refused shapes: not an object, an unknown type, a drop without paths, a relative path, and a
  // path that is not a string.
  for (const Json& bad : {Json::array(), Json{{"type", "hover"}}, Json{{"type", "drop"}},
                          Json{{"type", "drop"}, {"paths", {"a.zip"}}}, Json{{"type", "enter"}, {"paths", {1}}}}) {
    EXPECT_FALSE(read_drag_drop_payload(bad)) << bad.dump();
  }
}

TEST(DragDrop, PagesCannotEmitTheHostsEvents) {
  HeadlessShell shell;
  auto r = run_shell_command(shell, ShellPageHooks{}, "toast", "shell.event_emit",
                             {{"event", std::string(kDragDropEvent)}, {"target", "main"}, {"payload", {{"type", "drop"}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Json("event shell:drag-drop is sent by the host only"));
  // The refusal has to come before the emit, so the recording sink stays empty.
  EXPECT_TRUE(shell.events().events().empty());
}

}  // namespace
}  // namespace mirelo
