// The maker's name and the camera brands: the plug-in identity's vendor rows, and the names by
// which a camera's vendor reply is recognised. Inline variables: one object for the plug-in.
#pragma once

#include <string>
#include <vector>

inline const char* const VendorRavik = "Ravik";
inline const char* const VendorPelloran = "Pelloran";
inline const char* const VendorOstrelBasics = "Ostrel Basics";
inline const char* const VendorKelda = "KELDA";
inline const char* const VendorSunderArc = "Sunder Arc";
inline const char* const VendorLumetra = "LumetraGmbH";
inline const char* const VendorJandorPrime = "Jandor Prime";
inline const char* const VendorBrennic = "Brennic Security Products";

inline const char* const OemBrandNames[5] = {VendorPelloran, VendorOstrelBasics, VendorKelda, VendorSunderArc,
                                             VendorJandorPrime};
inline const char* const OwnBrandNames[2] = {VendorOstrelBasics, VendorBrennic};
inline const std::vector<std::string> OwnBrandList = {OwnBrandNames[0], OwnBrandNames[1]};
