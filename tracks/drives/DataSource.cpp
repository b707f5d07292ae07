/*
 * Holds a source's name copy and size between open and close.
 */
#include "tracks/drives/DataSource.h"

#include <new>

void CDataSource::Reset()
{
    m_name.clear();
    m_named = false;
    m_size = 0;
}

void CDataSource::Close()
{
    // Virtual, so a derived Reset runs too.
    Reset();
    m_name.shrink_to_fit();
}

bool CDataSource::SetName(const char* name)
{
    try {
        // Null becomes an empty name, for which GetName returns non-null.
        m_name = name ? name : "";
    } catch (const std::bad_alloc&) {
        m_name.clear();
        m_named = false;
        return false;
    }
    m_named = true;
    return true;
}
