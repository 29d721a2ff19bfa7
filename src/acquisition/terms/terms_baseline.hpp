// The baseline terms document of a product: of the product's stored parsed
// documents, the first Japanese one (else the first one) is the baseline;
// every other parsed document is compared with it item by item, and the
// product's effective items, warnings and special notes come out. Reads only.
#pragma once

#include <filesystem>
#include <string_view>

#include "acquisition/terms/terms_records.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "zov-store/terms.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::acquisition {

// The detail of a product's terms capture (the capture's fields unchanged).
ProductTermsDetail build_product_terms_detail(zov_store::ProductTermsCapture capture);

// Reads the product's terms view from the library store and builds its detail.
zov_store::ZovResult<ProductTermsDetail> select_terms_baseline_document(zov_store::ZovStore& store,
                                                                        std::string_view product_key);

// The same, with a store failure answered as the terms error "store_failed".
Result<ProductTermsDetail, orchestrator::AppErrorV1> get_product_terms(zov_store::ZovStore& store,
                                                                       std::string_view product_key);

// "booth:" followed by 1 to 20 ASCII digits, the first not "0".
bool is_booth_product_key(std::string_view text);

// The terms folder below a data folder.
std::filesystem::path join_terms_dir(const std::filesystem::path& folder);

}  // namespace kiv::acquisition
