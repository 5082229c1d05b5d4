// The panel orientation that the kernel's display driver reports: the
// "panel orientation" property of a DRM connector, read through the kernel's
// mode-setting calls on /dev/dri/card*. Only reading calls are made, none that
// probes the outputs or changes a mode, so this works beside a running desktop.

#include <fcntl.h>
#include <libdrm/drm.h>
#include <libdrm/drm_mode.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Display.h"
#include "platform/sdl/DisplayDrm.h"

namespace tolvo {

namespace {

// Bounds on what a driver reports, so that a strange one cannot make us
// allocate much: far above any real device.
constexpr uint32_t MaxDrmObjects = 256;
constexpr int MaxDrmCards = 8;

constexpr char PanelOrientationName[] = "panel orientation";

class DrmCard {
public:
    explicit DrmCard(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
    }
    DrmCard(const DrmCard&) = delete;
    DrmCard& operator=(const DrmCard&) = delete;
    ~DrmCard()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool IsOpen() const { return fd_ >= 0; }

    // One mode-setting call, repeated when interrupted. True on success.
    template <class Argument> bool Call(unsigned long request, Argument& argument) const
    {
        int result = 0;
        do
            result = ::ioctl(fd_, request, &argument);
        while (result == -1 && (errno == EINTR || errno == EAGAIN));
        return result == 0;
    }

private:
    int fd_;
};

uint64_t AddressOf(void* data) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data)); }

std::vector<uint32_t> ConnectorIds(const DrmCard& card)
{
    drm_mode_card_res counts {};
    if (!card.Call(DRM_IOCTL_MODE_GETRESOURCES, counts) || counts.count_connectors == 0
        || counts.count_connectors > MaxDrmObjects)
        return {};
    std::vector<uint32_t> ids(counts.count_connectors);
    drm_mode_card_res listed {};
    listed.count_connectors = counts.count_connectors;
    listed.connector_id_ptr = AddressOf(ids.data());
    if (!card.Call(DRM_IOCTL_MODE_GETRESOURCES, listed))
        return {};
    // A connector plugged in between the two calls is not listed.
    ids.resize(std::min<size_t>(ids.size(), listed.count_connectors));
    return ids;
}

struct ObjectProperties {
    std::vector<uint32_t> ids;
    std::vector<uint64_t> values;
};

ObjectProperties ConnectorProperties(const DrmCard& card, uint32_t connector)
{
    drm_mode_obj_get_properties counts {};
    counts.obj_id = connector;
    counts.obj_type = DRM_MODE_OBJECT_CONNECTOR;
    if (!card.Call(DRM_IOCTL_MODE_OBJ_GETPROPERTIES, counts) || counts.count_props == 0
        || counts.count_props > MaxDrmObjects)
        return {};
    ObjectProperties properties;
    properties.ids.resize(counts.count_props);
    properties.values.resize(counts.count_props);
    drm_mode_obj_get_properties listed = counts;
    listed.props_ptr = AddressOf(properties.ids.data());
    listed.prop_values_ptr = AddressOf(properties.values.data());
    if (!card.Call(DRM_IOCTL_MODE_OBJ_GETPROPERTIES, listed))
        return {};
    const size_t count = std::min<size_t>(counts.count_props, listed.count_props);
    properties.ids.resize(count);
    properties.values.resize(count);
    return properties;
}

// The name of the enumerated property's value, or empty when the property is
// not the panel orientation.
std::string PanelOrientationValueName(const DrmCard& card, uint32_t property, uint64_t value)
{
    drm_mode_get_property described {};
    described.prop_id = property;
    if (!card.Call(DRM_IOCTL_MODE_GETPROPERTY, described) || (described.flags & DRM_MODE_PROP_ENUM) == 0
        || std::strncmp(described.name, PanelOrientationName, DRM_PROP_NAME_LEN) != 0 || described.count_enum_blobs == 0
        || described.count_enum_blobs > MaxDrmObjects)
        return {};
    std::vector<drm_mode_property_enum> names(described.count_enum_blobs);
    drm_mode_get_property listed {};
    listed.prop_id = property;
    listed.count_enum_blobs = described.count_enum_blobs;
    listed.enum_blob_ptr = AddressOf(names.data());
    if (!card.Call(DRM_IOCTL_MODE_GETPROPERTY, listed))
        return {};
    names.resize(std::min<size_t>(names.size(), listed.count_enum_blobs));
    for (const drm_mode_property_enum& name : names) {
        if (name.value == value)
            return std::string(name.name, strnlen(name.name, DRM_PROP_NAME_LEN));
    }
    return {};
}

// The panel orientation of the first connector of the card that has one.
std::string CardPanelOrientation(const DrmCard& card)
{
    for (uint32_t connector : ConnectorIds(card)) {
        const ObjectProperties properties = ConnectorProperties(card, connector);
        for (size_t i = 0; i < properties.ids.size(); ++i) {
            std::string name = PanelOrientationValueName(card, properties.ids[i], properties.values[i]);
            if (!name.empty())
                return name;
        }
    }
    return {};
}

} // namespace

uint8_t PanelOrientationAngle(std::string_view name)
{
    if (name == "Left Side Up")
        return Angle90;
    if (name == "Upside Down")
        return Angle180;
    if (name == "Right Side Up")
        return Angle270;
    return Angle0;
}

uint8_t DrmPanelOrientation()
{
    for (int index = 0; index < MaxDrmCards; ++index) {
        const DrmCard card("/dev/dri/card" + std::to_string(index));
        if (!card.IsOpen())
            continue;
        const std::string name = CardPanelOrientation(card);
        if (!name.empty())
            return PanelOrientationAngle(name);
    }
    return Angle0;
}

} // namespace tolvo
