// Stands in for the settings writer of U_FileAccess until it lands.
#pragma once
bool WriteSettings();
