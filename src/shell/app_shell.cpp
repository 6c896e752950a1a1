// The application builder and the running application.
#include <unistd.h>

#include <cstring>

#include "shell/internal.h"

namespace tarnfeld::shell {

namespace {

std::string own_executable() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

Result<std::filesystem::path> xdg_folder(const char* base, const std::string& identifier, const char* what) {
  if (!base || !*base || base[0] != '/') return fail(std::string("找不到") + what);
  return std::filesystem::path(base) / identifier;
}

}  // namespace

Builder::Builder() : states_(std::make_shared<StateRegistry>()) {}
Builder::~Builder() = default;

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::register_async_uri_scheme(std::string scheme, SchemeHandler handler) {
  schemes_.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(ShellConfig config, int& argc, char**& argv) {
  auto parts = std::make_unique<AppParts>();
  parts->exe_path = own_executable();
  for (int i = 0; i < argc; ++i) {
    parts->argv.emplace_back(argv[i]);
    if (std::strcmp(argv[i], "--automation") == 0) parts->automation = true;
  }
  if (!gtk_init_check(&argc, &argv)) return fail("无法打开图形界面（没有可用的显示）");
  g_set_prgname(config.identifier.c_str());
  g_set_application_name(config.window.title.c_str());
  parts->config = std::move(config);
  parts->states = std::move(states_);
  parts->plugins = std::move(plugins_);
  parts->plugins.push_back(app_plugin());
  parts->plugins.push_back(event_plugin());
  parts->setup = std::move(setup_);
  parts->schemes = std::move(schemes_);
  parts->invoke = std::move(invoke_);
  parts->ipc_key = make_ipc_key();
  return std::make_unique<App>(std::move(parts));
}

App::App(std::unique_ptr<AppParts> parts) : parts_(std::move(parts)) {}
App::~App() = default;

StateRegistry& App::states() { return *parts_->states; }
const ShellConfig& App::config() const { return parts_->config; }

Result<std::filesystem::path> App::data_dir() const {
  return xdg_folder(g_get_user_data_dir(), parts_->config.identifier, "应用数据文件夹");
}

Result<std::filesystem::path> App::cache_dir() const {
  return xdg_folder(g_get_user_cache_dir(), parts_->config.identifier, "应用缓存文件夹");
}

int App::run() {
  if (Status window = create_window(*this); !window) {
    std::fprintf(stderr, "Failed to setup app: %s\n", window.error().c_str());
    return 101;
  }
  // A signal that comes while the setup hook runs waits in the main loop
  // and closes the window once the loop runs.
  close_on_end_signals(*this);
  // The page's calls reach the router from the main loop, so none is routed
  // before the hook has returned.
  if (parts_->setup) {
    if (Status setup = parts_->setup(*this); !setup) {
      std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
      return 101;
    }
  }
  gtk_main();
  return parts_->exit_code;
}

void App::restart() {
  std::fflush(nullptr);
  std::vector<char*> args;
  for (auto& a : parts_->argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The path resolved at start names the installed program: after an update
  // it is the new one, while /proc/self/exe still points at the old file.
  std::string exe = parts_->exe_path.empty() ? parts_->argv.at(0) : parts_->exe_path;
  execv(exe.c_str(), args.data());
  std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  std::_Exit(1);
}

}  // namespace tarnfeld::shell
