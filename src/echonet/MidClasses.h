#pragma once

// The six classes with tables and handlers of their own: the device object super class, the
// node profile, the storage battery, household solar power generation, the low-voltage smart
// electricity meter and the controller. Each has a property table, a name table, a value
// record (one field per EPC of its table, in table order, as wide as the descriptor's size,
// holding the host form) and get, set and check handlers.

#include <cstdint>

#include "echonet/MidRegistry.h"

namespace velk {

// The 24 fields every device object's record starts with.
struct MidSuperStore {
  uint8_t operating_status[1];        // 0x80
  uint8_t installation_location[17];  // 0x81
  uint8_t version[4];                 // 0x82
  uint8_t identification[17];         // 0x83
  uint8_t instant_power[2];           // 0x84
  uint8_t total_energy[4];            // 0x85
  uint8_t maker_error_code[225];      // 0x86
  uint8_t current_limit[1];           // 0x87
  uint8_t fail_status[1];             // 0x88
  uint8_t error_description[2];       // 0x89
  uint8_t manufacture_code[3];        // 0x8A
  uint8_t factory_code[3];            // 0x8B
  uint8_t product_code[12];           // 0x8C
  uint8_t production_number[12];      // 0x8D
  uint8_t date_of_production[4];      // 0x8E
  uint8_t power_saving[1];            // 0x8F
  uint8_t remote_control[1];          // 0x93
  uint8_t time_setting[2];            // 0x97
  uint8_t date_setting[4];            // 0x98
  uint8_t power_restriction[2];       // 0x99
  uint8_t operation_time[5];          // 0x9A
  uint8_t status_change_map[17];      // 0x9D
  uint8_t set_map[17];                // 0x9E
  uint8_t get_map[17];                // 0x9F
  uint8_t maker_error_code_length;
  uint8_t status_change_map_length;
  uint8_t set_map_length;
  uint8_t get_map_length;
};

// The node profile's record (no super-class part). The host keeps remote node profiles in it.
struct MidNodeProfileStore {
  uint8_t fail_status[1];         // 0x88
  uint8_t manufacture_code[3];    // 0x8A
  uint8_t factory_code[3];        // 0x8B
  uint8_t product_code[12];       // 0x8C
  uint8_t production_number[12];  // 0x8D
  uint8_t date_of_production[4];  // 0x8E
  uint8_t status_change_map[17];  // 0x9D
  uint8_t set_map[17];            // 0x9E
  uint8_t get_map[17];            // 0x9F
  uint8_t status_change_map_length;
  uint8_t set_map_length;
  uint8_t get_map_length;
  uint8_t operating_status[1];   // 0x80
  uint8_t version[4];            // 0x82
  uint8_t identification[17];    // 0x83
  uint8_t error_description[2];  // 0x89
  uint8_t unique_id[2];          // 0xBF
  uint8_t instance_count[3];     // 0xD3
  uint8_t class_count[2];        // 0xD4
  uint8_t instance_list[253];    // 0xD5
  uint8_t instance_list_s[253];  // 0xD6
  uint8_t class_list_s[17];      // 0xD7
  uint8_t instance_list_length;
  uint8_t instance_list_s_length;
  uint8_t class_list_s_length;
};

struct MidStorageBatteryStore {
  MidSuperStore super;
  uint8_t effective_capacity_charging[4];     // 0xA0
  uint8_t effective_capacity_discharging[4];  // 0xA1
  uint8_t charging_capacity[4];               // 0xA2
  uint8_t discharging_capacity[4];            // 0xA3
  uint8_t charging_possible[4];               // 0xA4
  uint8_t discharging_possible[4];            // 0xA5
  uint8_t charging_upper_limit[1];            // 0xA6
  uint8_t discharge_lower_limit[1];           // 0xA7
  uint8_t cumulative_charging[4];             // 0xA8
  uint8_t cumulative_discharging[4];          // 0xA9
  uint8_t charging_amount_set[4];             // 0xAA
  uint8_t discharge_amount_set[4];            // 0xAB
  uint8_t power_freeze[4];                    // 0xC7
  uint8_t charging_power_range[8];            // 0xC8
  uint8_t discharging_power_range[8];         // 0xC9
  uint8_t charging_current_range[4];          // 0xCA
  uint8_t discharging_current_range[4];       // 0xCB
  uint8_t reinterconnection_permission[1];    // 0xCC
  uint8_t operation_permission[1];            // 0xCD
  uint8_t self_sustained_permission[1];       // 0xCE
  uint8_t running_status[1];                  // 0xCF
  uint8_t rated_energy[4];                    // 0xD0
  uint8_t rated_capacity[2];                  // 0xD1
  uint8_t rated_voltage[2];                   // 0xD2
  uint8_t instant_power[4];                   // 0xD3
  uint8_t instant_current[2];                 // 0xD4
  uint8_t instant_voltage[2];                 // 0xD5
  uint8_t integrated_discharge[4];            // 0xD6
  uint8_t reset_integrated_discharge[1];      // 0xD7
  uint8_t integrated_charging[4];             // 0xD8
  uint8_t reset_integrated_charging[1];       // 0xD9
  uint8_t operation_mode[1];                  // 0xDA
  uint8_t system_combination[1];              // 0xDB
  uint8_t charging_power_range_ind[8];        // 0xDC
  uint8_t discharging_power_range_ind[8];     // 0xDD
  uint8_t charging_current_range_ind[4];      // 0xDE
  uint8_t discharging_current_range_ind[4];   // 0xDF
  uint8_t charge_discharge_one[4];            // 0xE0
  uint8_t charge_discharge_two[2];            // 0xE1
  uint8_t remaining_one[4];                   // 0xE2
  uint8_t remaining_two[2];                   // 0xE3
  uint8_t remaining_three[1];                 // 0xE4
  uint8_t degraded_state[1];                  // 0xE5
  uint8_t battery_type[1];                    // 0xE6
  uint8_t charging_energy_one[4];             // 0xE7
  uint8_t discharging_energy_one[4];          // 0xE8
  uint8_t charging_energy_two[2];             // 0xE9
  uint8_t discharging_energy_two[2];          // 0xEA
  uint8_t charging_power[4];                  // 0xEB
  uint8_t discharging_power[4];               // 0xEC
  uint8_t charging_current[2];                // 0xED
  uint8_t discharging_current[2];             // 0xEE
  uint8_t rated_voltage_ind[2];               // 0xEF
};

struct MidSolarPowerStore {
  MidSuperStore super;
  uint8_t interconnection_status[1];   // 0xD0
  uint8_t instant_generated[2];        // 0xE0
  uint8_t cumulative_generated[4];     // 0xE1
  uint8_t reset_generated[1];          // 0xE2
  uint8_t cumulative_sold[4];          // 0xE3
  uint8_t reset_sold[1];               // 0xE4
  uint8_t limit_one[1];                // 0xE5
  uint8_t limit_two[2];                // 0xE6
  uint8_t sales_limit[2];              // 0xE7
  uint8_t rated_power[2];              // 0xE8
  uint8_t rated_power_independent[2];  // 0xE9
};

struct MidSmartMeterStore {
  MidSuperStore super;
  uint8_t transformation_ratio[4];  // 0xD3
  uint8_t significant_figures[1];   // 0xD7
  uint8_t forward[4];               // 0xE0
  uint8_t unit[1];                  // 0xE1
  uint8_t history_forward[194];     // 0xE2
  uint8_t reverse[4];               // 0xE3
  uint8_t history_reverse[194];     // 0xE4
  uint8_t history_day[1];           // 0xE5
  uint8_t instant_power[4];         // 0xE7
  uint8_t instant_current[4];       // 0xE8
  uint8_t forward_at_time[11];      // 0xEA
  uint8_t reverse_at_time[11];      // 0xEB
  uint8_t history_forward2[103];    // 0xEC
  uint8_t history2_day_time[7];     // 0xED
  uint8_t history_forward2_length;
};

struct MidControllerStore {
  MidSuperStore super;
  uint8_t controller_id[40];         // 0xC0
  uint8_t management_number[2];      // 0xC1
  uint8_t index[2];                  // 0xC2
  uint8_t equipment_id[40];          // 0xC3
  uint8_t model[2];                  // 0xC4
  uint8_t name[64];                  // 0xC5
  uint8_t connected_status[1];       // 0xC6
  uint8_t factory_code[3];           // 0xC7
  uint8_t product_code[12];          // 0xC8
  uint8_t date_of_production[4];     // 0xC9
  uint8_t registration_date[4];      // 0xCA
  uint8_t registration_version[2];   // 0xCB
  uint8_t installation_location[1];  // 0xCC
  uint8_t fail_status[1];            // 0xCD
  uint8_t set_map[17];               // 0xCE
  uint8_t get_map[17];               // 0xCF
  uint8_t location_text[255];        // 0xE0
  uint8_t controller_id_length;
  uint8_t equipment_id_length;
  uint8_t name_length;
  uint8_t product_code_length;
  uint8_t set_map_length;
  uint8_t get_map_length;
  uint8_t location_text_length;
};

// Access rules of the tables.
constexpr uint32_t kMidG = kMidAccessGet;
constexpr uint32_t kMidS = kMidAccessSet;
constexpr uint32_t kMidA = kMidAccessAnno;
constexpr uint32_t kMidGS = kMidAccessGet | kMidAccessSet;
constexpr uint32_t kMidGA = kMidAccessGet | kMidAccessAnno;
constexpr uint32_t kMidGSA = kMidAccessGet | kMidAccessSet | kMidAccessAnno;

// A table row: EPC, maximum size, data type, element count, access.
constexpr MidPropInfo MidProp(uint8_t epc, uint8_t size, uint8_t type, uint8_t count,
                              uint32_t access) {
  return MidPropInfo{0, epc, size, type, count, access};
}

// Property tables, ending with EPC 0.
extern const MidPropInfo kMidSuperProps[];
extern const MidPropInfo kMidNodeProfileProps[];
extern const MidPropInfo kMidStorageBatteryProps[];
extern const MidPropInfo kMidSolarPowerProps[];
extern const MidPropInfo kMidSmartMeterProps[];
extern const MidPropInfo kMidControllerProps[];

// Name tables, ending with EPC 0.
extern const MidPropName kMidSuperNames[];
extern const MidPropName kMidNodeProfileNames[];
extern const MidPropName kMidStorageBatteryNames[];
extern const MidPropName kMidSolarPowerNames[];
extern const MidPropName kMidSmartMeterNames[];
extern const MidPropName kMidControllerNames[];

int MidSuperGet(MidObjInfo* object, uint8_t epc, int* length, uint8_t* value, int flags);
int MidSuperSet(MidObjInfo* object, uint8_t epc, int length, const uint8_t* value, int flags);
int MidSuperCheck(uint8_t epc, uint8_t* value, int flags);

int MidNodeProfileGet(MidObjInfo* object, uint8_t epc, int* length, uint8_t* value, int flags);
int MidNodeProfileSet(MidObjInfo* object, uint8_t epc, int length, const uint8_t* value, int flags);
int MidNodeProfileCheck(uint8_t epc, uint8_t* value, int flags);

int MidStorageBatteryGet(MidObjInfo* object, uint8_t epc, int* length, uint8_t* value, int flags);
int MidStorageBatterySet(MidObjInfo* object, uint8_t epc, int length, const uint8_t* value,
                         int flags);
int MidStorageBatteryCheck(uint8_t epc, uint8_t* value, int flags);

int MidSolarPowerGet(MidObjInfo* object, uint8_t epc, int* length, uint8_t* value, int flags);
int MidSolarPowerSet(MidObjInfo* object, uint8_t epc, int length, const uint8_t* value, int flags);
int MidSolarPowerCheck(uint8_t epc, uint8_t* value, int flags);

int MidSmartMeterGet(MidObjInfo* object, uint8_t epc, int* length, uint8_t* value, int flags);
int MidSmartMeterSet(MidObjInfo* object, uint8_t epc, int length, const uint8_t* value, int flags);
int MidSmartMeterCheck(uint8_t epc, uint8_t* value, int flags);

int MidControllerGet(MidObjInfo* object, uint8_t epc, int* length, uint8_t* value, int flags);
int MidControllerSet(MidObjInfo* object, uint8_t epc, int length, const uint8_t* value, int flags);
int MidControllerCheck(uint8_t epc, uint8_t* value, int flags);

// The records of the built-in objects (node profile 0x0EF001, controller 0x05FF01).
extern MidNodeProfileStore g_midNodeProfileStore;
extern MidControllerStore g_midControllerStore;

}  // namespace velk
