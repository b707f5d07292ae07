// The error record of every skin object: an operation that fails stores a
// code and a parameter in its object's record and returns false; the caller
// reads the code or asks for its text. COxPException carries the same record
// out of the picture decoding, where a constructor cannot return a result.
#pragma once

#include <cstdint>

namespace ox {

class COxPLastError {
public:
    enum Code : int32_t {
        kNoError = 0,
        kDecoder = 1,        // the picture decoder failed
        kWindow = 2,         // a window, region or picture call failed
        kBadIndex = 3,       // picture index outside the set
        kNot32Bits = 4,      // a decoded picture is not 32 bits per pixel
        kSizeMismatch = 5,   // the pictures of one set differ in size
        kBadParam = 6,       // an argument is invalid; param names it (1-based)
        kWrongMode = 7,      // the object's mode forbids the operation
    };
    static constexpr int32_t kNoParam = -1;
    static constexpr int kTextBytes = 64;

    COxPLastError() { Clear(); }
    COxPLastError(int32_t code, int32_t param);
    virtual ~COxPLastError() = default;
    COxPLastError(const COxPLastError&) = default;
    COxPLastError& operator=(const COxPLastError&) = default;

    void Clear();
    // Clears, stores code and param; returns the code.
    int32_t SetError(int32_t code, int32_t param = kNoParam);
    // Code and param of another record (not its text).
    void CopyFrom(const COxPLastError& other);
    bool HasError() const { return m_code != kNoError; }
    int32_t GetCode() const { return m_code; }
    int32_t GetParam() const { return m_param; }
    // The translated text of the code; code 6 is formatted with the param
    // into this record's own buffer. "" for a code without a row.
    const char* GetErrorText();
    // The table row of the code, -1 when it has none.
    int FindErrorRow() const;

private:
    int32_t m_code;
    int32_t m_param;
    char m_text[kTextBytes];
};

// Thrown by value out of the picture decoding; copying copies the text too.
class COxPException : public COxPLastError {
public:
    COxPException(int32_t code, int32_t param) : COxPLastError(code, param) {}
};

} // namespace ox
