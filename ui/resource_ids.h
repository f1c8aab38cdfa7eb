#pragma once
// Ids shared by the resource script and the code.

#define kIconId 1
