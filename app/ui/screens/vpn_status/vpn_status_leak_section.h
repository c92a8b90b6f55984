#pragma once
namespace nelvo {}
