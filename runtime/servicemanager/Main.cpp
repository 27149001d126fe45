// binder_host_servicemanager: the service manager of the kernel transport.
//
//   binder_host_servicemanager [--device PATH] [--ready-fd N]
//
// --device: the binder device node (default $BINDER_HOST_DEVICE, else
// /dev/binder). --ready-fd: a descriptor to write "ready\n" to once this
// process is the context manager; it is closed then.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "servicemanager/ServiceManager.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: binder_host_servicemanager [--device PATH] [--ready-fd N]\n");
    return 2;
}

bool parseFd(const char* text, int* fd) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 1 << 20) return false;
    *fd = static_cast<int>(value);
    return ::fcntl(*fd, F_GETFD) >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* device = std::getenv("BINDER_HOST_DEVICE");
    if (device == nullptr || *device == '\0') device = "/dev/binder";
    int readyFd = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--device") == 0 && i + 1 < argc) {
            device = argv[++i];
        } else if (std::strcmp(argv[i], "--ready-fd") == 0 && i + 1 < argc) {
            if (!parseFd(argv[++i], &readyFd)) {
                std::fprintf(stderr,
                             "binder_host_servicemanager: --ready-fd %s is no open descriptor\n",
                             argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage();
            return 0;
        } else {
            return usage();
        }
    }
    return binder_host::servicemanager::runServiceManager(device, readyFd);
}
