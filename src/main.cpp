// Program entry: one running copy per user, then the desktop shell with the
// embedded pages, the start-up sequence and the IPC dispatcher.  The program
// takes no options; a later start only brings the running copy's window back.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/config.h"
#include "app/context.h"
#include "app/dispatcher.h"
#include "app/handlers.h"
#include "app/setup.h"
#include "app/tray.h"
#include "base/async.h"
#include "base/log.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "window_watcher/watcher.h"
#ifdef MIRELO_PET_PROBE
#include <cstdio>

#include "base/json_write.h"
#include "commands/pet/pet_window.h"
#endif

namespace mirelo {
namespace {

constexpr int kStartupFailed = 101;

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

std::expected<PageResponse, std::string> serve_page(std::string_view path) {
  auto r = serve_asset(embedded_assets(), path, app_config().csp);
  if (!r) return std::unexpected(r.error());
  return PageResponse{std::move(r->mime), std::move(r->body), std::move(r->csp)};
}

// Ends the process without waiting for anything still running (tasks blocked on
// the network, the page processes): the running copy's place is given up first.
[[noreturn]] void end_process(std::unique_ptr<InstanceGuard>& guard, int code) {
  if (guard) guard->release();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

int run(int argc, char** argv) {
  SecondStart self{std::vector<std::string>(argv, argv + argc), current_dir()};
  auto runtime_dir = instance_runtime_dir();
  if (!runtime_dir) {
    log_error("single_instance", "{}", runtime_dir.error());
    return kStartupFailed;
  }
  auto claim = claim_single_instance(*runtime_dir, kAppIdentifier, self);
  if (!claim) {
    log_error("single_instance", "{}", claim.error());
    return kStartupFailed;
  }
  if (!claim->guard) {
    log_info("single_instance", "程序已在运行，已切换到它的窗口");
    return 0;
  }
  std::unique_ptr<InstanceGuard> guard = std::move(claim->guard);

  // The start-up sequence reports a missing data folder itself; the shell only
  // needs it for the local-file scope and the path command.
  std::filesystem::path data_dir = app_data_dir().value_or(std::filesystem::path());

  // The context needs the shell and the shell's handlers need the context: the
  // handlers reach it through these, set once both exist.
  AppContext* ctx_ptr = nullptr;
  std::function<void()> quit;
  GtkShellOptions options;
  options.pages = serve_page;
  options.app_data = data_dir;
  options.runtime_dir = *runtime_dir;
  options.before_relaunch = [&guard] { guard->release(); };
  options.on_terminate = [&quit] { quit(); };
  options.ipc = [&ctx_ptr](std::string_view label, IpcRequest request, IpcResponder respond) {
    if (find_command(request.command) == nullptr) {
      respond(std::unexpected(Json(command_not_found(request.command))));
      return;
    }
    InvokeRequest invoke{std::move(request.command), std::move(request.args), std::string(label)};
    invoke_handler(*ctx_ptr, std::move(invoke), std::move(respond));
  };
  auto shell = GtkShell::create(std::move(options));
  if (!shell) {
    log_error("app", "{}", shell.error());
    end_process(guard, 1);
  }
  GtkShell& gtk = **shell;

  Runtime runtime;
  AppContext ctx(gtk, runtime);
  ctx.window_system = desktop_window_system();
  ctx_ptr = &ctx;
  install_window_events(ctx);
  // A signal ends the program the way the tray's quit does.
  quit = [&ctx] {
    auto db = ctx.states.db();
    on_tray_menu(ctx.shell, db ? &db->path : nullptr, kTrayQuitId);
  };
  guard->listen([&gtk](SecondStart) { gtk.post([&gtk] { on_second_instance(gtk); }); });

  auto code = gtk.run([&ctx]() -> std::expected<void, std::string> {
    auto setup = setup_app(ctx);
    if (!setup) return std::unexpected(setup.error().abandoned ? std::string() : setup.error().error);
#ifdef MIRELO_PET_PROBE
    // A test build (mirelo-pet-probe): the pet window, which the program itself
    // never creates, exists from the start and is switched on; the state it
    // reports goes to standard output.
    if (auto db = ctx.states.db(); db && ctx.shell.create_window("pet")) {
      auto state = set_pet_window_enabled(ctx, db->path, true);
      std::printf("pet-state %s\n", write_json(state ? *state : state.error()).c_str());
      // The id the attachment leaves out of its window candidates.
      std::printf("pet-window %llu\n", static_cast<unsigned long long>(ctx.shell.native_window_id("pet").value_or(0)));
      std::fflush(stdout);
    }
#endif
    return {};
  });
  close_database_at_exit(ctx);
  if (!code) {
    if (!code.error().empty()) log_error("app", "应用启动失败: {}", code.error());
    end_process(guard, kStartupFailed);
  }
  end_process(guard, *code);
}

}  // namespace
}  // namespace mirelo

int main(int argc, char** argv) { return mirelo::run(argc, argv); }
