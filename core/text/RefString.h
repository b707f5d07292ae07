// CRefString: the program's 8-bit text type, one pointer wide, copy-on-write.
//
// Thread rule: the reference count is a plain integer. A string and every
// string that shares its block belong to one thread at a time; to hand a text
// to another thread, pass a deep copy (CRefString::copyOf) or a std::string.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

class CRefString {
public:
    CRefString() = default;
    CRefString(const char* text);
    CRefString(const std::string& text);
    CRefString(const CRefString& other);
    CRefString(CRefString&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
    ~CRefString();

    CRefString& operator=(const CRefString& other);
    CRefString& operator=(CRefString&& other) noexcept;
    CRefString& operator=(const char* text);

    // Copies exactly `length` bytes (0: up to the NUL) and ends them with NUL.
    // A null text changes nothing. The source may overlap this string's block.
    void assign(const char* text, unsigned length);

    // A copy with its own block, safe to hand to another thread.
    static CRefString copyOf(const CRefString& other);

    const char* c_str() const { return m_block ? m_block->text() : kEmptyText; }
    operator const char*() const { return c_str(); }
    std::string str() const { return std::string(c_str()); }
    std::string_view view() const { return std::string_view(c_str()); }
    int length() const;
    bool isEmpty() const { return length() == 0; }
    bool isAllocated() const { return m_block != nullptr; }
    // Bytes of the current block (0 when unallocated); for tests and callers
    // that reserve room.
    int blockSize() const;
    int refCount() const;

    char at(int index) const { return c_str()[index]; }
    int find(const char* text) const { return findFrom(0, text); }
    int findFrom(int start, const char* text) const;
    int reverseFind(char c) const;
    CRefString left(int n) const;
    CRefString right(int n) const;
    CRefString mid(int start, int count) const;

    void append(const char* text);
    void appendChar(char c);
    CRefString& operator+=(const char* text)
    {
        append(text);
        return *this;
    }
    CRefString& operator+=(char c)
    {
        appendChar(c);
        return *this;
    }
    CRefString& operator+=(const CRefString& other);
    CRefString operator+(const char* text) const;

    // printf-style, cut to 4095 characters.
    void format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void formatV(const char* fmt, va_list args);
    void trimLeft(char c);
    void trimRight(char c);
    void resize(unsigned n);
    void setAt(int index, char c);
    // Writable text room of at least n characters plus NUL (own block).
    char* buffer(unsigned n);

    int compare(const char* text) const;
    int compareTo(const CRefString& other) const;
    int compareNoCase(const char* text) const;

    static constexpr int kHeaderBytes = 8;
    static constexpr int kFormatLimit = 4095;

private:
    struct Block {
        int32_t refs;
        int32_t size;
        char* text() { return reinterpret_cast<char*>(this + 1); }
    };
    static_assert(sizeof(Block) == kHeaderBytes);
    // The text of a string without a block.
    static const char kEmptyText[1];

    static int blockSizeFor(unsigned n);
    static Block* newBlock(int size);
    void release();
    // A new string of count characters from start (both in range).
    CRefString piece(int start, int count) const;
    void makeUnique();
    void reserve(unsigned n);
    void reserveForAssign(unsigned n);

    Block* m_block = nullptr;
};

CRefString operator+(const CRefString& a, const CRefString& b);
bool operator==(const CRefString& a, const char* b);
bool operator==(const CRefString& a, const CRefString& b);
bool operator!=(const CRefString& a, const char* b);
bool operator!=(const CRefString& a, const CRefString& b);
