// A folder under /tmp for one test, removed with everything in it afterwards.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/hxr-test-XXXXXX";
        if (::mkdtemp(pattern)) path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the folder could not be made.
    const std::string& Path() const { return path_; }

    // Writes `content` to the file `name` in the folder; returns its path.
    std::string Write(const std::string& name, const std::string& content) const
    {
        std::string path = path_ + "/" + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            std::size_t done = 0;
            while (done < content.size()) {
                ssize_t n = ::write(fd, content.data() + done, content.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        }
        return path;
    }

    // Folders in folders in the folder until the path is longer than
    // `length` bytes; returns the innermost one (empty when one failed).
    std::string DeepFolder(std::size_t length) const
    {
        std::string folder = path_;
        while (folder.size() <= length) {
            folder += "/folder_with_a_rather_long_name_" + std::to_string(folder.size());
            std::error_code failed;
            if (!std::filesystem::create_directory(folder, failed)) return {};
        }
        return folder;
    }

private:
    std::string path_;
};

// The bytes of a file; empty when it cannot be read.
inline std::string FileContents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
