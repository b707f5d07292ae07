// Host I/O ports as the port-I/O board access sees them. A desktop Linux
// program has no raw port access, so the default refuses every access
// (writes do nothing, reads give 0); tests install a simulated port space.
#pragma once

#include <cstdint>
#include <memory>

namespace oxp::plx {

class IPortSpace {
public:
    virtual ~IPortSpace() = default;
    // False when the access was refused.
    virtual bool out8(uint16_t port, uint8_t value) = 0;
    virtual bool out16(uint16_t port, uint16_t value) = 0;
    virtual bool in16(uint16_t port, uint16_t& value) = 0;
};

class NoPortSpace final : public IPortSpace {
public:
    bool out8(uint16_t, uint8_t) override { return false; }
    bool out16(uint16_t, uint16_t) override { return false; }
    bool in16(uint16_t, uint16_t& value) override
    {
        value = 0;
        return false;
    }
};

// The port space the board layer uses; null restores the refusing default.
IPortSpace& portSpace();
void setPortSpace(std::shared_ptr<IPortSpace> ports);

} // namespace oxp::plx
