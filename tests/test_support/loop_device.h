#pragma once

// A disk image as a block device, for the tests that mount a real file system.

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace test_support {

// An image file attached to a free loop device, held open: the device lets go of the image once
// neither held nor mounted (autoclear), so nothing outlives the test.
class LoopDevice {
public:
    explicit LoopDevice(const std::filesystem::path& image) {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        // Another process may take the device found free before it is configured.
        for (int tries = 0; control >= 0 && backing >= 0 && m_fd < 0 && tries < 20; ++tries) {
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            const std::string path = "/dev/loop" + std::to_string(number);
            const int fd = number < 0 ? -1 : ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                break;
            }
            loop_config config{};
            config.fd = static_cast<std::uint32_t>(backing);
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
                m_fd = fd;
                m_path = path;
            } else {
                ::close(fd);
            }
        }
        for (const int fd : {control, backing}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ~LoopDevice() { Release(); }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    // Empty when no device could be had.
    const std::string& Path() const { return m_path; }
    void Release() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
    std::string m_path;
};

}  // namespace test_support
