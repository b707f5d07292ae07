// An event search on a recorder: cameras, a time span, two numeric options,
// text criteria bound to the recorder's searchable record fields, and an
// opaque block of regions. Also tests events locally against the criteria.
//
// Times are int64 milliseconds since 1601, compared signed. Criterion texts
// are UTF-8; they are compared with record bytes in the recorder's CP850.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CSearchItem;
template <class T>
class CLazyList;

class CSearchFilter {
public:
    // A criterion holds at most this many characters.
    static constexpr size_t kMaxCriterionChars = 30;
    // Matching a parameter list looks at this many criteria at most.
    static constexpr int kMaxListCriteria = 20;
    static constexpr int32_t kDefaultMode = 2;

    CSearchFilter();
    ~CSearchFilter();
    CSearchFilter(const CSearchFilter&) = delete;
    CSearchFilter& operator=(const CSearchFilter&) = delete;

    // Zeroes everything but the limit window's and the options' values (whose
    // enables are cleared); mode 2.
    void init();
    // Frees criteria and raw block, then init().
    void free();
    // Empties the criteria (their bindings stay), drops the raw block and the
    // request window, clears every enable; all cameras, mode 2.
    void reset();

    // Bit n: camera n + 1; −1 all cameras.
    int32_t cameraMask() const { return m_cameraMask; }
    void setCameraMask(int32_t mask) { m_cameraMask = mask; }
    // The request window is in force.
    bool timeEnable() const { return m_timeEnable; }
    void setTimeEnable(bool enable) { m_timeEnable = enable; }
    // A pending change: the next comparison reports "different" once.
    bool changeMark() const { return m_changeMark; }
    void setChangeMark(bool mark) { m_changeMark = mark; }
    int32_t mode() const { return m_mode; }
    void setMode(int32_t mode) { m_mode = mode; }

    // Lower (upper) bound of both windows, with both enables.
    void setFrom(bool enable, int64_t t);
    void setTo(bool enable, int64_t t);
    // Sets a request bound, clamped into the limit window unless forced;
    // t = 0 disables it. True when anything changed (always for t = 0).
    bool setRequestFrom(int64_t t, int32_t value, bool force);
    bool setRequestTo(int64_t t, int32_t value, bool force);
    int64_t requestFrom() const { return m_requestFrom; }
    int64_t requestTo() const { return m_requestTo; }
    bool hasRequestFrom() const { return m_requestFromEnable; }
    bool hasRequestTo() const { return m_requestToEnable; }
    int32_t requestFromValue() const { return m_requestFromValue; }
    int32_t requestToValue() const { return m_requestToValue; }
    // Inside the request window, both bounds exclusive.
    bool inRequest(int64_t t) const;
    // Inside the limit window, both bounds inclusive.
    bool inLimit(int64_t t) const;
    int64_t limitFrom() const { return m_limitFrom; }
    int64_t limitTo() const { return m_limitTo; }
    bool hasLimitFrom() const { return m_limitFromEnable; }
    bool hasLimitTo() const { return m_limitToEnable; }

    void setOptionA(bool flag, uint32_t value);
    void setOptionB(bool flag, uint32_t value);
    bool hasOptionA() const { return m_optionAFlag; }
    bool hasOptionB() const { return m_optionBFlag; }
    // The option A and option B values.
    uint32_t GetSeventeenthWord() const { return m_optionA; }
    uint32_t GetEighteenthWord() const { return m_optionB; }

    // Replaces the raw block by a copy of n bytes (none for n = 0).
    void setRawData(uint32_t n, const void* bytes);
    uint32_t rawLength() const { return static_cast<uint32_t>(m_raw.size()); }
    const uint8_t* rawData() const { return m_raw.empty() ? nullptr : m_raw.data(); }

    // One inactive, empty criterion per search item, bound to it, in list
    // order. The items must live as long as the binding. False (and no
    // criteria) when memory runs out or the rows are missing.
    bool bindFields(CLazyList<CSearchItem>& items);
    bool bindFieldArray(int n, const CSearchItem* rows);

    int criterionCount() const { return static_cast<int>(m_criteria.size()); }
    bool isValidIndex(int i) const { return i >= 0 && i < criterionCount(); }
    // Ignored out of range. An active criterion takes the first 30
    // characters of the text; an inactive one is empty.
    void setCriterion(int i, bool active, std::string_view text);
    void setCriterionText(int i, std::string_view text) { setCriterion(i, !text.empty(), text); }
    bool isCriterionActive(int i) const;
    // UTF-8; "" out of range or inactive.
    std::string_view criterionText(int i) const;
    // The same text in CP850, as it goes to the recorder.
    std::string_view criterionTextCp850(int i) const;
    const CSearchItem* criterionField(int i) const;

    // Every active criterion occurs (ASCII case ignored) inside its field of
    // the fixed-layout record. A field that does not lie wholly inside the
    // record is passed over.
    bool matchRecord(const void* record, size_t n) const;
    // Every criterion with a text occurs in the first item of the tagged
    // parameter list that carries its field.
    bool matchParamList(const void* list, size_t length) const;

    // Takes over the other's search (not its request values and mode).
    void assign(const CSearchFilter& other);
    // Same search. A pending change mark on either makes this false once and
    // clears both marks.
    bool equals(CSearchFilter& other);

private:
    struct Criterion {
        bool active = false;
        std::string text;   // UTF-8
        std::string cp850;  // the text as the recorder writes it
        const CSearchItem* field = nullptr;
    };
    bool bindTo(int n, const CSearchItem* const* items);

    int32_t m_cameraMask = 0;
    bool m_timeEnable = false;
    bool m_changeMark = false;
    int64_t m_requestFrom = 0;
    int64_t m_requestTo = 0;
    int32_t m_requestFromValue = 0;
    int32_t m_requestToValue = 0;
    bool m_requestFromEnable = false;
    bool m_requestToEnable = false;
    int32_t m_mode = kDefaultMode;
    int64_t m_limitFrom = 0;
    int64_t m_limitTo = 0;
    bool m_limitFromEnable = false;
    bool m_limitToEnable = false;
    uint32_t m_optionA = 0;
    uint32_t m_optionB = 0;
    bool m_optionAFlag = false;
    bool m_optionBFlag = false;
    std::vector<Criterion> m_criteria;
    std::vector<uint8_t> m_raw;
};
