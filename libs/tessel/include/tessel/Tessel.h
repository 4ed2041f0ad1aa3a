#pragma once

#include "tessel/BorderMeshUtil.h"
#include "tessel/HeightMap.h"
#include "tessel/Mesh.h"
#include "tessel/MeshBuilder.h"
#include "tessel/StlWriter.h"
