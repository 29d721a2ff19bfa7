// Machine load on Windows: performance counters through PDH, display adapters
// through DXGI with a Direct3D 12 device each to tell integrated from
// discrete. DXGI and Direct3D 12 are loaded when adapters are first listed,
// so that the other modes of the process never load them and a system
// without them only lists no adapters or knows no kinds.
#include <windows.h>

#include <d3d12.h>
#include <dxgi.h>
#include <pdh.h>
#include <pdhmsg.h>

#include <cwchar>

#include "common/unicode.hpp"
#include "common/windows/os_path.hpp"
#include "platform/resource_counters.hpp"

namespace kiv::platform {
namespace detail_resource_counters_windows {

// The largest formatted counter array read, and the size of one item.
constexpr DWORD kMaxCounterArrayBytes = 4u << 20;
constexpr std::size_t kCounterItemBytes = sizeof(PDH_FMT_COUNTERVALUE_ITEM_W);
static_assert(kCounterItemBytes == 24);
constexpr UINT kMaxAdapterIndexes = 32;
constexpr std::size_t kAdapterDescriptionUnits = 128;
constexpr UINT kRemoteOrSoftware = DXGI_ADAPTER_FLAG_REMOTE | DXGI_ADAPTER_FLAG_SOFTWARE;

class PdhCounterSource final : public PerfCounterSource {
 public:
  ~PdhCounterSource() override { close_query(); }

  bool open_query() override {
    close_query();
    PDH_HQUERY query = nullptr;
    if (::PdhOpenQueryW(nullptr, 0, &query) != ERROR_SUCCESS) return false;
    query_ = query;
    return true;
  }

  std::optional<CounterHandle> add_english_counter(std::string_view path) override {
    if (query_ == nullptr) return std::nullopt;
    PDH_HCOUNTER counter = nullptr;
    if (::PdhAddEnglishCounterW(query_, common::windows::wide_from_utf8(path).c_str(), 0, &counter) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    counters_.push_back(counter);
    return static_cast<CounterHandle>(counters_.size());
  }

  bool collect() override { return query_ != nullptr && ::PdhCollectQueryData(query_) == ERROR_SUCCESS; }

  // One size query, then one read into a zero-filled buffer of that size
  // rounded up to 8 bytes. An answer that is not "more data" with a size of
  // 1 byte to 4 MiB, a failed read, or more items than the buffer holds give
  // no items.
  std::vector<CounterItem> read_counter_array(CounterHandle handle) override {
    std::vector<CounterItem> items;
    PDH_HCOUNTER counter = counter_of(handle);
    if (counter == nullptr) return items;
    DWORD size = 0;
    DWORD count = 0;
    if (static_cast<DWORD>(::PdhGetFormattedCounterArrayW(counter, PDH_FMT_DOUBLE, &size, &count, nullptr)) !=
            static_cast<DWORD>(PDH_MORE_DATA) ||
        size < 1 || size > kMaxCounterArrayBytes) {
      return items;
    }
    std::vector<std::uint64_t> buffer((size + 7) / 8, 0);
    DWORD buffer_bytes = static_cast<DWORD>(buffer.size() * 8);
    count = 0;
    auto* first = reinterpret_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(buffer.data());
    if (::PdhGetFormattedCounterArrayW(counter, PDH_FMT_DOUBLE, &buffer_bytes, &count, first) != ERROR_SUCCESS ||
        count > buffer.size() * 8 / kCounterItemBytes) {
      return items;
    }
    const auto* begin = reinterpret_cast<const wchar_t*>(buffer.data());
    const auto* end = begin + buffer.size() * 8 / sizeof(wchar_t);
    items.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
      const PDH_FMT_COUNTERVALUE_ITEM_W& item = first[i];
      CounterItem out;
      out.status = item.FmtValue.CStatus;
      out.value = item.FmtValue.doubleValue;
      // The names live in the same buffer, after the items.
      if (item.szName != nullptr && item.szName >= begin && item.szName < end) {
        const std::size_t length = ::wcsnlen(item.szName, static_cast<std::size_t>(end - item.szName));
        const std::u16string_view units(reinterpret_cast<const char16_t*>(item.szName), length);
        if (common::is_valid_utf16(units)) out.instance = common::utf16_to_utf8_lossy(units);
      }
      items.push_back(std::move(out));
    }
    return items;
  }

  std::optional<CounterReading> read_counter_value(CounterHandle handle) override {
    PDH_HCOUNTER counter = counter_of(handle);
    if (counter == nullptr) return std::nullopt;
    PDH_FMT_COUNTERVALUE value{};
    if (::PdhGetFormattedCounterValue(counter, PDH_FMT_DOUBLE, nullptr, &value) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return CounterReading{value.CStatus, value.doubleValue};
  }

  void close_query() override {
    if (query_ != nullptr) ::PdhCloseQuery(query_);
    query_ = nullptr;
    counters_.clear();
  }

 private:
  PDH_HCOUNTER counter_of(CounterHandle handle) const {
    if (query_ == nullptr || handle == 0 || handle > counters_.size()) return nullptr;
    return counters_[handle - 1];
  }

  PDH_HQUERY query_ = nullptr;
  std::vector<PDH_HCOUNTER> counters_;  // handle i + 1 is counters_[i]
};

// Releases a COM interface when it goes out of scope.
template <typename T>
struct ComRelease {
  T* object = nullptr;
  ~ComRelease() {
    if (object != nullptr) object->Release();
  }
};

using CreateFactoryFunction = HRESULT(WINAPI*)(REFIID, void**);
using CreateDeviceFunction = HRESULT(WINAPI*)(IUnknown*, D3D_FEATURE_LEVEL, REFIID, void**);

class DxgiAdapterSource final : public DisplayAdapterSource {
 public:
  std::optional<std::vector<RawDisplayAdapter>> enumerate_adapters() override {
    if (!load()) return std::nullopt;
    ComRelease<IDXGIFactory1> factory;
    if (FAILED(create_factory_(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory.object)))) {
      return std::nullopt;
    }
    std::vector<RawDisplayAdapter> adapters;
    for (UINT index = 0; index < kMaxAdapterIndexes; ++index) {
      ComRelease<IDXGIAdapter1> adapter;
      if (FAILED(factory.object->EnumAdapters1(index, &adapter.object))) break;
      adapters.push_back(describe(adapter.object));
    }
    return adapters;
  }

 private:
  bool load() {
    if (create_factory_ != nullptr) return true;
    HMODULE dxgi = ::LoadLibraryExW(L"dxgi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dxgi == nullptr) return false;
    create_factory_ = reinterpret_cast<CreateFactoryFunction>(
        reinterpret_cast<void*>(::GetProcAddress(dxgi, "CreateDXGIFactory1")));
    if (HMODULE d3d12 = ::LoadLibraryExW(L"d3d12.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
      create_device_ = reinterpret_cast<CreateDeviceFunction>(
          reinterpret_cast<void*>(::GetProcAddress(d3d12, "D3D12CreateDevice")));
    }
    return create_factory_ != nullptr;
  }

  RawDisplayAdapter describe(IDXGIAdapter1* adapter) const {
    RawDisplayAdapter raw;
    DXGI_ADAPTER_DESC1 desc{};
    if (FAILED(adapter->GetDesc1(&desc))) return raw;  // no description: left out
    raw.luid_high = static_cast<std::uint32_t>(desc.AdapterLuid.HighPart);
    raw.luid_low = desc.AdapterLuid.LowPart;
    raw.flags = desc.Flags;
    raw.dedicated_video_memory = desc.DedicatedVideoMemory;
    const std::size_t length = ::wcsnlen(desc.Description, kAdapterDescriptionUnits);
    raw.description = common::windows::utf8_from_wide(std::wstring_view(desc.Description, length));
    // Remote and software adapters are left out: no device for them.
    if ((desc.Flags & kRemoteOrSoftware) != 0 || create_device_ == nullptr) return raw;
    ComRelease<ID3D12Device> device;
    if (FAILED(create_device_(adapter, D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device),
                              reinterpret_cast<void**>(&device.object)))) {
      return raw;
    }
    raw.device_created = true;
    D3D12_FEATURE_DATA_ARCHITECTURE architecture{};
    architecture.NodeIndex = 0;
    if (SUCCEEDED(device.object->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE, &architecture,
                                                     sizeof architecture))) {
      raw.uma = architecture.UMA != FALSE;
    }
    raw.node_count = device.object->GetNodeCount();
    return raw;
  }

  CreateFactoryFunction create_factory_ = nullptr;
  CreateDeviceFunction create_device_ = nullptr;
};

}  // namespace detail_resource_counters_windows

std::unique_ptr<PerfCounterSource> system_perf_counter_source() {
  return std::make_unique<detail_resource_counters_windows::PdhCounterSource>();
}

std::unique_ptr<DisplayAdapterSource> system_display_adapter_source() {
  return std::make_unique<detail_resource_counters_windows::DxgiAdapterSource>();
}

}  // namespace kiv::platform
