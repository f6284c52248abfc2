// Handlers of the Modbus blocks (block registry contract).
#pragma once

#include "z8/z8plugin.h"

// Each handler answers class number, size and kind queries from constants and passes execute,
// init, end and renumber to its block's code, ignoring classData. On execute, the word just before
// args must hold the argument count.
uint32_t MbSlaveTcp(uint16_t command, Z8STR_DBTABLE* db, void* classData, void* instance, const uint16_t* args);
uint32_t MbSlaveTcpEx(uint16_t command, Z8STR_DBTABLE* db, void* classData, void* instance, const uint16_t* args);
uint32_t MbSlaveUdp(uint16_t command, Z8STR_DBTABLE* db, void* classData, void* instance, const uint16_t* args);
uint32_t MbSlaveUdpEx(uint16_t command, Z8STR_DBTABLE* db, void* classData, void* instance, const uint16_t* args);
uint32_t MbSlaveRtu(uint16_t command, Z8STR_DBTABLE* db, void* classData, void* instance, const uint16_t* args);
uint32_t MbSlaveRtuEx(uint16_t command, Z8STR_DBTABLE* db, void* classData, void* instance, const uint16_t* args);
// The six counters follow the open output; those beyond the call's argument count are skipped.
uint32_t MbSlaveRtuExd(uint16_t command, Z8STR_DBTABLE* db, void* classData, void* instance, const uint16_t* args);
uint32_t MbMasterTcp(uint16_t command, Z8STR_DBTABLE* db, void* classData, void* instance, const uint16_t* args);
uint32_t MbMasterRtu(uint16_t command, Z8STR_DBTABLE* db, void* classData, void* instance, const uint16_t* args);
// Needs no instance; an unknown slave name gives function -1, address 0 and quantity 0.
uint32_t MbSlaveLastReq(uint16_t command, Z8STR_DBTABLE* db, void* classData, void* instance, const uint16_t* args);
