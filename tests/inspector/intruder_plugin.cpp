// A Qt plugin that someone other than Probix's owner could leave in a folder:
// of the kind chosen at build time (INTRUDER_PLATFORM, _GENERIC, _STYLE or
// _THEME), with the metadata Qt matches before it loads one.  Loading it is
// all it takes: it says so on standard error, with the file it was loaded
// from and the capabilities it found, and does nothing else.
#include <dlfcn.h>
#include <unistd.h>

#include <QObject>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

__attribute__((constructor)) void Announce() {
  Dl_info info{};
  const char *file = dladdr(reinterpret_cast<void *>(&Announce), &info) != 0 && info.dli_fname != nullptr
                         ? info.dli_fname
                         : "?";
  char caps[64] = "?";
  if (std::FILE *status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr)
      if (std::strncmp(line, "CapEff:", 7) == 0) std::snprintf(caps, sizeof caps, "%.*s", 20, line + 8);
    std::fclose(status);
  }
  char text[1024];
  const int n = std::snprintf(text, sizeof text, "intruder plugin ran in %s: %s CapEff %s\n",
                              program_invocation_short_name, file, caps);
  if (n > 0) (void)!write(STDERR_FILENO, text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
}

}  // namespace

class IntruderPlugin : public QObject {
  Q_OBJECT
#if defined(INTRUDER_PLATFORM)
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                        "intruder_platform.json")
#elif defined(INTRUDER_GENERIC)
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QGenericPluginFactoryInterface" FILE "intruder.json")
#elif defined(INTRUDER_STYLE)
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QStyleFactoryInterface" FILE "intruder.json")
#else
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformThemeFactoryInterface.5.1" FILE "intruder.json")
#endif
};

#include "intruder_plugin.moc"
