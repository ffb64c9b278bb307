// The output formats: what the tool makes of the calls the filter makes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace fieldsdump {

enum class Format { kText, kEvents, kJson };

// The content of one document as the filter delivers it, one call per
// output-routine call the tool cares about (routines 1, 5, 97 + 49, 50).
class ContentSink {
public:
    virtual ~ContentSink() = default;
    virtual void OnChar(uint16_t unit) = 0;
    // `answer`: the stop code the tool gave the paragraph break.
    virtual void OnParagraph(uint32_t answer) = 0;
    virtual void OnFieldBegin(uint32_t seq, uint32_t id97, uint32_t id49) = 0;
    virtual void OnFieldEnd(uint32_t seq) = 0;
    virtual void OnEnd(uint32_t answer) = 0;
    // The finished output. Called once, after OnEnd.
    virtual std::string Finish() = 0;
};

std::unique_ptr<ContentSink> MakeSink(Format format);

// The file-name extension of an output in this format ("txt", ...).
const char* Extension(Format format);

// UTF-16 code units to UTF-8: a surrogate pair is joined into one
// character, a lone surrogate becomes U+FFFD.
class Utf8Writer {
public:
    void Put(uint16_t unit, std::string& out);
    // Ends the text: a high surrogate still waiting becomes U+FFFD.
    void Flush(std::string& out);

private:
    uint16_t high_ = 0;
};

void AppendUtf8(uint32_t codePoint, std::string& out);

}  // namespace fieldsdump
