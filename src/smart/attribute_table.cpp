/*
 * Turns the attribute entries of a SMART data page into a vector of plain records, and puts an id
 * or a flags word into text for a report. Decoding copies the raw bytes as they are; Raw48 and
 * Raw56 combine them into a number when a caller asks. The two text functions need no page and
 * work on the id and flags of a decoded record.
 */
#include "smart/attribute_table.h"

#include "ata/pages.h"

namespace orvane::smart {
namespace {

struct KnownAttribute {
  // Ids are unique in the table below but names are not: 170 and 232 share one, as do 174 and 192,
  // so a name cannot serve as a key.
  std::uint8_t id;
  const char* name;
};

// Names of the ids that most drives give the same meaning; vendors reuse
// the others freely.
constexpr KnownAttribute kKnown[] = {
    {1, "Raw_Read_Error_Rate"},
    {2, "Throughput_Performance"},
    {3, "Spin_Up_Time"},
    {4, "Start_Stop_Count"},
    {5, "Reallocated_Sector_Count"},
    {7, "Seek_Error_Rate"},
    {8, "Seek_Time_Performance"},
    {9, "Power_On_Hours"},
    {10, "Spin_Retry_Count"},
    {12, "Power_Cycle_Count"},
    {13, "Soft_Read_Error_Rate"},
    {160, "Uncorrectable_Sector_Count"},
    {161, "Valid_Spare_Blocks"},
    {163, "Initial_Bad_Blocks"},
    {164, "Average_Erase_Count"},
    {165, "Maximum_Erase_Count"},
    {166, "Later_Bad_Block_Count"},
    {167, "Protect_Mode"},
    {168, "SATA_PHY_Error_Count"},
    {169, "Remaining_Life_Percent"},
    {170, "Available_Reserved_Space"},
    {171, "Program_Fail_Count"},
    {172, "Erase_Fail_Count"},
    {173, "Wear_Leveling_Count"},
    {174, "Unexpected_Power_Loss_Count"},
    {175, "Power_Loss_Protection_Failure"},
    {177, "Wear_Range_Delta"},
    {181, "Program_Fail_Count_Total"},
    {182, "Erase_Fail_Count_Total"},
    {183, "Runtime_Bad_Block"},
    {184, "End_to_End_Error"},
    {187, "Reported_Uncorrectable_Errors"},
    {188, "Command_Timeout"},
    {190, "Airflow_Temperature_Celsius"},
    {191, "G_Sense_Error_Rate"},
    {192, "Unexpected_Power_Loss_Count"},
    {193, "Load_Cycle_Count"},
    {194, "Temperature_Celsius"},
    {195, "Hardware_ECC_Recovered"},
    {196, "Reallocation_Event_Count"},
    {197, "Current_Pending_Sector_Count"},
    {198, "Offline_Uncorrectable"},
    {199, "UDMA_CRC_Error_Count"},
    {231, "SSD_Life_Left"},
    {232, "Available_Reserved_Space"},
    {233, "Media_Wearout_Indicator"},
    {234, "Thermal_Throttle_Status"},
    {235, "Good_Block_Count"},
    {241, "Total_LBAs_Written"},
    {242, "Total_LBAs_Read"},
};

}  // namespace

std::uint64_t Attribute::Raw48() const {
  std::uint64_t value = 0;
  // Starts at the highest byte so that raw[0] ends lowest: raw bytes 01 02 00 00 00 00 give
  // 0x0201, which is 513.
  for (int k = 5; k >= 0; --k) value = (value << 8) | raw[k];
  return value;
}

std::uint64_t Attribute::Raw56() const {
  // The cast must come before the shift, since a byte promotes to int, which is too narrow to
  // shift by 48.
  return Raw48() | (static_cast<std::uint64_t>(raw[6]) << 48);
}

std::vector<Attribute> DecodeAttributeTable(const std::uint8_t* smart_page) {
  std::vector<Attribute> table;
  ata::WalkAttributeTable(smart_page, [&](const ata::SmartAttributeEntry& entry) {
    const std::uint8_t* bytes = entry.bytes;
    Attribute a;
    a.id = entry.id();
    // Bytes 33h 01h give 0x0133.
    a.flags = static_cast<std::uint16_t>(bytes[1] | (bytes[2] << 8));
    a.current = bytes[3];
    a.worst = bytes[4];
    for (std::size_t k = 0; k < a.raw.size(); ++k) a.raw[k] = entry.raw(static_cast<int>(k));
    table.push_back(a);
  });
  return table;
}

const char* AttributeName(std::uint8_t id) {
  for (const KnownAttribute& known : kKnown) {
    if (known.id == id) return known.name;
  }
  return "Unknown_Attribute";
}

std::string FlagLetters(std::uint16_t flags) {
  static const char kLetters[] = "POSRCK";
  std::string out;
  // Bit 0 comes first and bits above 5 are ignored: 0x0032 gives "-O--CK".
  for (int bit = 0; bit < 6; ++bit) out += (flags >> bit) & 1 ? kLetters[bit] : '-';
  return out;
}

}  // namespace orvane::smart
