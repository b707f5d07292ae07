/*
 * Holds the conditions of an event search and tests times and event data against them. Binding
 * creates one criterion per search item, and only then can setCriterion store texts, each kept as
 * UTF-8 and as a CP850 copy that the two match methods compare with recorder bytes. Two time
 * windows stand side by side: the limit window bounds what setRequestFrom and setRequestTo may set
 * unless they are forced. Values whose enable is off are kept but carry no meaning, so assign does
 * not copy them and equals does not compare them.
 */
#include "protocol/SearchFilter.h"

#include <algorithm>
#include <new>

#include "core/text/Cp850.h"
#include "protocol/DeviceInfoEntries.h"
#include "protocol/ParamList.h"

namespace {

// Folds A to Z only. Other bytes, among them the CP850 letters above 0x7F, have to match exactly.
unsigned char foldAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The needle occurs in the haystack, ASCII letters compared without case.
bool containsNoCase(std::string_view haystack, std::string_view needle)
{
    if (needle.size() > haystack.size())
        return false;
    // The bound keeps k + j inside the haystack. An empty needle is found at k = 0, even in an
    // empty haystack, so an active criterion without text rejects nothing.
    for (size_t k = 0; k + needle.size() <= haystack.size(); ++k) {
        size_t j = 0;
        while (j < needle.size() && foldAscii(static_cast<unsigned char>(haystack[k + j])) ==
                                        foldAscii(static_cast<unsigned char>(needle[j])))
            ++j;
        if (j == needle.size())
            return true;
    }
    return false;
}

// The text up to a NUL, cut after maxChars UTF-8 characters.
std::string_view cutCharacters(std::string_view text, size_t maxChars)
{
    text = text.substr(0, text.find('\0'));
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so any other byte starts a character.
        // The cut falls just before the first surplus character and never splits one: with
        // maxChars 2, "aéb" (4 bytes) is cut at byte 3 and gives "aé".
        bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (lead && ++chars > maxChars)
            return text.substr(0, i);
    }
    return text;
}

} // namespace

CSearchFilter::CSearchFilter()
{
    init();
}

CSearchFilter::~CSearchFilter()
{
    free();
}

// The limit and option values are not written here, so they keep their last contents with their
// enables off. The camera mask becomes 0, whereas reset sets it to -1 for all cameras.
void CSearchFilter::init()
{
    m_cameraMask = 0;
    m_timeEnable = false;
    m_changeMark = false;
    m_requestFrom = 0;
    m_requestTo = 0;
    m_requestFromValue = 0;
    m_requestToValue = 0;
    m_requestFromEnable = false;
    m_requestToEnable = false;
    m_limitFromEnable = false;
    m_limitToEnable = false;
    m_optionAFlag = false;
    m_optionBFlag = false;
    m_criteria.clear();
    m_raw.clear();
    m_mode = kDefaultMode;
}

void CSearchFilter::free()
{
    m_criteria = {};
    m_raw = {};
    init();
}

void CSearchFilter::reset()
{
    // Emptied one by one, because clearing the vector would lose the field bindings. Both texts
    // have to go: matchParamList looks at cp850 and not at active.
    for (auto& c : m_criteria) {
        c.active = false;
        c.text.clear();
        c.cp850.clear();
    }
    m_raw = {};
    m_timeEnable = false;
    m_changeMark = false;
    m_requestFromValue = 0;
    m_requestToValue = 0;
    m_requestFrom = 0;
    m_requestTo = 0;
    m_requestFromEnable = false;
    m_requestToEnable = false;
    m_limitFromEnable = false;
    m_limitToEnable = false;
    m_optionAFlag = false;
    m_optionBFlag = false;
    m_mode = kDefaultMode;
    m_cameraMask = -1;
}

// Sets the limit along with the request, so later calls of setRequestFrom are clamped to this t
// while enable is true.
void CSearchFilter::setFrom(bool enable, int64_t t)
{
    m_requestFrom = t;
    m_limitFrom = t;
    m_requestFromEnable = enable;
    m_limitFromEnable = enable;
}

void CSearchFilter::setTo(bool enable, int64_t t)
{
    m_requestTo = t;
    m_limitTo = t;
    m_requestToEnable = enable;
    m_limitToEnable = enable;
}

bool CSearchFilter::setRequestFrom(int64_t t, int32_t value, bool force)
{
    m_requestFromValue = value;
    // Disabling leaves the old bound in m_requestFrom, so hasRequestFrom has to be asked before
    // requestFrom is used.
    if (t == 0) {
        m_requestFromEnable = false;
        return true;
    }
    m_requestFromEnable = true;
    // With a limit of 1000, t = 400 becomes 1000 and t = 1500 stays; with force, 400 stays as
    // well. Only the lower limit is looked at here.
    int64_t bound = !force && m_limitFromEnable && t <= m_limitFrom ? m_limitFrom : t;
    if (m_requestFrom == bound)
        return false;
    m_requestFrom = bound;
    return true;
}

bool CSearchFilter::setRequestTo(int64_t t, int32_t value, bool force)
{
    m_requestToValue = value;
    if (t == 0) {
        m_requestToEnable = false;
        return true;
    }
    m_requestToEnable = true;
    // The mirror case: with an upper limit of 5000, t = 9000 becomes 5000 and t = 3000 stays.
    int64_t bound = !force && m_limitToEnable && t >= m_limitTo ? m_limitTo : t;
    if (m_requestTo == bound)
        return false;
    m_requestTo = bound;
    return true;
}

// A bound that is disabled lets every time through on its side. m_timeEnable is not consulted, so
// a caller that depends on it has to check it first.
bool CSearchFilter::inRequest(int64_t t) const
{
    if (m_requestFromEnable && t <= m_requestFrom)
        return false;
    if (m_requestToEnable && t >= m_requestTo)
        return false;
    return true;
}

bool CSearchFilter::inLimit(int64_t t) const
{
    if (m_limitFromEnable && t < m_limitFrom)
        return false;
    if (m_limitToEnable && t > m_limitTo)
        return false;
    return true;
}

// The value is stored even when the flag is false, but assign and equals then pass over it.
void CSearchFilter::setOptionA(bool flag, uint32_t value)
{
    m_optionAFlag = flag;
    m_optionA = value;
}

void CSearchFilter::setOptionB(bool flag, uint32_t value)
{
    m_optionBFlag = flag;
    m_optionB = value;
}

// The old block is dropped first, so bytes must not point into this filter's own block. When
// memory runs out the block stays empty, and only rawLength shows it.
void CSearchFilter::setRawData(uint32_t n, const void* bytes)
{
    m_raw = {};
    if (!n || !bytes)
        return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    try {
        m_raw.assign(p, p + n);
    } catch (const std::bad_alloc&) {
        m_raw = {};
    }
}

// Drops all earlier criteria with their texts, also when it fails. n must not be negative; for n =
// 0 items is not read and may be null.
bool CSearchFilter::bindTo(int n, const CSearchItem* const* items)
{
    m_criteria = {};
    try {
        m_criteria.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        m_criteria = {};
        return false;
    }
    for (int i = 0; i < n; ++i)
        m_criteria[static_cast<size_t>(i)].field = items[i];
    return true;
}

bool CSearchFilter::bindFields(CLazyList<CSearchItem>& items)
{
    const int n = items.GetCount();
    std::vector<const CSearchItem*> fields;
    try {
        // Reserving up front keeps the push_back calls below from allocating outside the try
        // block.
        fields.reserve(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        m_criteria = {};
        return false;
    }
    for (int i = 0; i < n; ++i)
        fields.push_back(items.Get(i));
    return bindTo(n, fields.data());
}

bool CSearchFilter::bindFieldArray(int n, const CSearchItem* rows)
{
    // Has to come before the casts to size_t, which would turn a negative n into a huge size.
    if (n < 0 || (n > 0 && !rows)) {
        m_criteria = {};
        return false;
    }
    std::vector<const CSearchItem*> fields;
    try {
        fields.reserve(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        m_criteria = {};
        return false;
    }
    // The criteria point straight into the caller's array, so it must neither move nor be freed
    // while they are bound.
    for (int i = 0; i < n; ++i)
        fields.push_back(&rows[i]);
    return bindTo(n, fields.data());
}

void CSearchFilter::setCriterion(int i, bool active, std::string_view text)
{
    if (!isValidIndex(i))
        return;
    Criterion& c = m_criteria[static_cast<size_t>(i)];
    c.active = active;
    if (active) {
        c.text.assign(cutCharacters(text, kMaxCriterionChars));
        // Made from the text already cut, so both forms come from the same characters. An inactive
        // criterion has both empty, whatever text was passed.
        c.cp850 = ox::utf8ToCp850Cut(c.text, kMaxCriterionChars);
    } else {
        c.text.clear();
        c.cp850.clear();
    }
}

bool CSearchFilter::isCriterionActive(int i) const
{
    return isValidIndex(i) && m_criteria[static_cast<size_t>(i)].active;
}

// The view points into the criterion's own string, so it is good only until that criterion is set
// again or the fields are rebound.
std::string_view CSearchFilter::criterionText(int i) const
{
    return isCriterionActive(i) ? std::string_view(m_criteria[static_cast<size_t>(i)].text) : std::string_view();
}

std::string_view CSearchFilter::criterionTextCp850(int i) const
{
    return isCriterionActive(i) ? std::string_view(m_criteria[static_cast<size_t>(i)].cp850) : std::string_view();
}

const CSearchItem* CSearchFilter::criterionField(int i) const
{
    return isValidIndex(i) ? m_criteria[static_cast<size_t>(i)].field : nullptr;
}

bool CSearchFilter::matchRecord(const void* record, size_t n) const
{
    // A null record counts as one of length 0, so a field with a width above 0 is passed over and
    // does not reject.
    if (!record)
        n = 0;
    const auto* bytes = static_cast<const char*>(record);
    for (const auto& c : m_criteria) {
        if (!c.active)
            continue;
        // Offset and width come from recorders and track files: a field that
        // does not lie wholly inside the record cannot be tested.
        if (!c.field)
            continue;
        const int32_t offset = c.field->GetOffset();
        const int32_t width = c.field->GetWidth();
        if (offset < 0 || width < 0)
            continue;
        const auto o = static_cast<size_t>(offset);
        const auto w = static_cast<size_t>(width);
        // Testing o first keeps n - o from wrapping below zero. In a record of 100 bytes a field
        // at offset 90 fits with width 10 but not with width 11.
        if (o > n || w > n - o)
            continue;
        std::string_view field(bytes + o, w);
        if (!containsNoCase(field, c.cp850))
            return false;
    }
    return true;
}

bool CSearchFilter::matchParamList(const void* list, size_t length) const
{
    const size_t taking = std::min(m_criteria.size(), static_cast<size_t>(kMaxListCriteria));
    bool met[kMaxListCriteria] = {};
    // Criteria without a text, which include the inactive ones, count as met from the start. Those
    // past the first kMaxListCriteria are not looked at.
    for (size_t i = 0; i < taking; ++i)
        met[i] = m_criteria[i].cp850.empty();

    // The walk ends at the end item, at a tag-0 item of length 0 and at an
    // item that runs past the list (CParamList reads those as the end).
    CParamList items;
    items.attach(list, length);
    for (int n = 0; n < items.itemCount(); ++n, items.next()) {
        const uint16_t tag = items.getTag();
        if (tag == CParamList::kEndTag)
            break;
        const uint16_t itemLength = items.getItemLength();
        // The item's last byte is not part of the value, so length 6 gives 5 bytes. Items of
        // length 0 or 1 have no value, and length 0 would make the subtraction below wrap.
        if (itemLength < 2)
            continue;
        std::string_view value(reinterpret_cast<const char*>(items.getItemData()), itemLength - 1u);
        for (size_t i = 0; i < taking; ++i) {
            const Criterion& c = m_criteria[i];
            // Once met, a criterion ignores later items with the same tag. Several criteria with
            // the same identifier are all tested against the same item.
            if (met[i] || !c.field || c.field->GetIdentifier() != tag)
                continue;
            // A text longer than the value is cut to the value's length: "Main gate" against the
            // value "Main" compares as "Main" and matches.
            std::string_view text = std::string_view(c.cp850).substr(0, value.size());
            if (!containsNoCase(value, text))
                return false;
            met[i] = true;
        }
    }
    // A criterion whose field did not turn up fails the match, and so does one with a text but no
    // field; matchRecord passes over the latter. With no criteria the result is true.
    return std::all_of(met, met + taking, [](bool m) { return m; });
}

void CSearchFilter::assign(const CSearchFilter& other)
{
    m_changeMark = false;
    m_timeEnable = other.m_timeEnable;
    // While the other's time window is off, this filter's request bounds and their enables stay as
    // they were.
    if (m_timeEnable) {
        m_requestFromEnable = other.m_requestFromEnable;
        if (m_requestFromEnable)
            m_requestFrom = other.m_requestFrom;
        m_requestToEnable = other.m_requestToEnable;
        if (m_requestToEnable)
            m_requestTo = other.m_requestTo;
    }
    m_optionAFlag = other.m_optionAFlag;
    if (m_optionAFlag)
        m_optionA = other.m_optionA;
    m_optionBFlag = other.m_optionBFlag;
    if (m_optionBFlag)
        m_optionB = other.m_optionB;
    m_cameraMask = other.m_cameraMask;
    m_limitFromEnable = other.m_limitFromEnable;
    if (m_limitFromEnable)
        m_limitFrom = other.m_limitFrom;
    m_limitToEnable = other.m_limitToEnable;
    if (m_limitToEnable)
        m_limitTo = other.m_limitTo;
    // Assigning a filter to itself has to stop here, because setRawData empties the block before
    // it copies from it.
    if (this == &other)
        return;
    setRawData(other.rawLength(), other.rawData());
    // With equal counts this filter keeps its own field bindings and takes only the texts, index
    // by index. With different counts it takes over the other's bindings, so their items have to
    // outlive this filter's use of them too.
    if (m_criteria.size() != other.m_criteria.size()) {
        std::vector<const CSearchItem*> fields;
        for (const auto& c : other.m_criteria)
            fields.push_back(c.field);
        bindTo(other.criterionCount(), fields.data());
    }
    for (size_t i = 0; i < m_criteria.size(); ++i) {
        const Criterion& src = other.m_criteria[i];
        setCriterion(static_cast<int>(i), src.active, src.text);
    }
}

bool CSearchFilter::equals(CSearchFilter& other)
{
    // Clearing the marks is why other is not const. The next call compares the contents, unless a
    // mark has been set again.
    if (m_changeMark || other.m_changeMark) {
        m_changeMark = false;
        other.m_changeMark = false;
        return false;
    }
    if (m_timeEnable != other.m_timeEnable)
        return false;
    if (m_timeEnable) {
        if (m_requestFromEnable != other.m_requestFromEnable || m_requestToEnable != other.m_requestToEnable)
            return false;
        if (m_requestFromEnable && m_requestFrom != other.m_requestFrom)
            return false;
        if (m_requestToEnable && m_requestTo != other.m_requestTo)
            return false;
    }
    if (m_optionAFlag != other.m_optionAFlag || (m_optionAFlag && m_optionA != other.m_optionA))
        return false;
    if (m_optionBFlag != other.m_optionBFlag || (m_optionBFlag && m_optionB != other.m_optionB))
        return false;
    if (m_cameraMask != other.m_cameraMask)
        return false;
    if (m_limitFromEnable != other.m_limitFromEnable || (m_limitFromEnable && m_limitFrom != other.m_limitFrom))
        return false;
    if (m_limitToEnable != other.m_limitToEnable || (m_limitToEnable && m_limitTo != other.m_limitTo))
        return false;
    if (m_raw != other.m_raw)
        return false;
    if (m_criteria.size() != other.m_criteria.size())
        return false;
    // The cp850 copies need no test, as they are derived from the texts. Field bindings are not
    // compared, so filters bound to different items can be equal.
    for (size_t i = 0; i < m_criteria.size(); ++i)
        if (m_criteria[i].active != other.m_criteria[i].active || m_criteria[i].text != other.m_criteria[i].text)
            return false;
    return true;
}
