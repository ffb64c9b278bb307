#include "console.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fieldsdump {

std::string PathText(const std::filesystem::path& path) {
#if defined(_WIN32)
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
#else
    return path.string();  // the bytes of the name, whatever they are
#endif
}

std::filesystem::path PathFromText(const std::string& text) {
#if defined(_WIN32)
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(text);
#endif
}

void UseBinaryMode(std::FILE* stream) {
#if defined(_WIN32)
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace fieldsdump
