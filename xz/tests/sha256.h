// SHA-256, for comparing decoded output with the digests the test suite lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string sha256_hex(const uint8_t* data, size_t size);
