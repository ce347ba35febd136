// Motor model of the operating modes, one step a millisecond, and the objects
// that show it.

#include "node.h"

#include <algorithm>
#include <cmath>

#include "nodeutil.h"

namespace dsim {

using namespace nodeutil;

namespace {

// Moves `v` towards `target` by at most `up` (growing magnitude) or `down`
// (shrinking magnitude) per step.
double ramp(double v, double target, double up, double down) {
    const bool growing = std::fabs(target) > std::fabs(v) && (v == 0 || (v > 0) == (target > 0));
    const double step = growing ? up : down;
    if (std::fabs(target - v) <= step)
        return target;
    return v + (target > v ? step : -step);
}

}  // namespace

void Node::motion(uint64_t nowUs) {
    (void)nowUs;
    const int8_t mode = int8_t(dict_.getInt(0x6060, 0));
    const double acc = dict_.getInt(0x6083, 0) > 0 ? double(dict_.getInt(0x6083, 0)) : kDefaultDecel;
    const double dec = dict_.getInt(0x6084, 0) > 0 ? double(dict_.getInt(0x6084, 0)) : kDefaultDecel;
    const double v0 = vel_;
    auto inertia = [&](double tau) {
        torque_ = tau;
        vel_ += kDt * (tau * kCountsPerPermille - vel_) / kMechTime;
        pos_ += vel_ * kDt;
        demand_ = pos_;
    };
    auto brake = [&](double d) {
        vel_ = ramp(vel_, 0, d * kDt, d * kDt);
        pos_ += vel_ * kDt;
        demand_ = pos_;
    };

    if (state_ == DriveState::QuickStop) {
        const double qs = dict_.getInt(0x6085, 0) > 0 ? double(dict_.getInt(0x6085, 0)) : dec;
        brake(qs);
        if (mode == 11)
            mitV_ = mitT_ = 0, mitP_ = pos_ / kMitScale;
        if (vel_ == 0) {
            const int option = int(dict_.getInt(0x605A, 0));
            if (option < 5)
                setState(DriveState::SwitchOnDisabled, nowUs);
        }
    } else if (state_ != DriveState::OperationEnabled) {
        brake(dec);
        if (mode == 11)
            mitV_ = 0, mitT_ = 0, mitP_ = pos_ / kMitScale;
    } else if (lastCw_ & 0x100) {  // halt
        if (mode == 11) {
            mitStep();
        } else {
            brake(dec);
        }
    } else {
        switch (mode) {
        case 1: {  // profile position
            if (!ppMoving_) {
                brake(dec);
                break;
            }
            const double vmax = double(dict_.getInt(0x6081, 0));
            const double dist = ppTarget_ - pos_;
            double vWant = 0;
            if (vmax > 0) {
                const double stop = std::sqrt(2 * dec * std::fabs(dist));
                vWant = (dist > 0 ? 1 : -1) * std::min(vmax, stop);
            }
            // Braking may be a little harder than the set deceleration at the
            // very end so that the move lands on its target.
            vel_ = ramp(vel_, vWant, acc * kDt, 2 * dec * kDt);
            const double step = vel_ * kDt;
            if (std::fabs(dist) <= std::fabs(step) || (std::fabs(dist) < 0.5)) {
                pos_ = ppTarget_;
                vel_ = 0;
                if (ppQueued_) {
                    ppQueued_ = false;
                    ppTarget_ = ppQueuedTarget_;
                } else {
                    ppMoving_ = false;
                    ppReached_ = true;
                }
            } else {
                pos_ += step;
            }
            demand_ = ppTarget_;
            break;
        }
        case 3: {  // profile velocity
            vel_ = ramp(vel_, double(dict_.getInt(0x60FF, 0)), acc * kDt, dec * kDt);
            pos_ += vel_ * kDt;
            demand_ = pos_;
            break;
        }
        case 4: {  // profile torque
            const double target = double(dict_.getInt(0x6071, 0));
            const double slope = double(dict_.getInt(0x6087, 0));
            inertia(slope > 0 ? ramp(torque_, target, slope * kDt, slope * kDt) : target);
            return;
        }
        case 7:
        case 8: {  // interpolated and cyclic synchronous position
            const double target =
                mode == 7 ? double(dict_.getInt(0x60C1, 1)) : double(dict_.getInt(0x607A, 0));
            const double prev = pos_;
            const double next = pos_ + (target - pos_) * 0.5;  // about a 1 ms lag
            pos_ = std::fabs(target - next) < 0.5 ? target : next;
            vel_ += ((pos_ - prev) / kDt - vel_) * 0.2;
            if (pos_ == target && std::fabs(vel_) < 1)
                vel_ = 0;
            demand_ = target;
            break;
        }
        case 9: {  // cyclic synchronous velocity
            vel_ = double(dict_.getInt(0x60FF, 0));
            pos_ += vel_ * kDt;
            demand_ = pos_;
            break;
        }
        case 10:
        case 13:  // cyclic synchronous torque, synchronous force
            inertia(double(dict_.getInt(0x6071, 0)));
            return;
        case 11: mitStep(); return;
        default:  // homing and the drive's own modes hold the position
            brake(dec);
            break;
        }
    }
    // Torque that the motion needs: acceleration plus friction.
    const double a = (vel_ - v0) / kDt;
    torque_ = (a * kMechTime + vel_) / kCountsPerPermille;
}

void Node::place(double pos, uint64_t nowUs) {
    pos_ = demand_ = ppTarget_ = pos;
    vel_ = torque_ = 0;
    ppMoving_ = ppQueued_ = false;
    ppReached_ = true;
    mitP_ = pos / kMitScale;
    mitV_ = mitT_ = 0;
    mitHaveCommand_ = false;  // an old MIT command would pull it away at once
    updateObjects(nowUs);
}

void Node::updateObjects(uint64_t nowUs) {
    auto clamp32 = [](double v) {
        return int64_t(std::llround(std::min(std::max(v, -2147483648.0), 2147483647.0)));
    };
    dict_.setInt(0x6064, 0, clamp32(pos_));
    dict_.setInt(0x6062, 0, clamp32(demand_));
    dict_.setInt(0x606C, 0, clamp32(vel_));
    dict_.setInt(0x6077, 0, std::llround(std::min(std::max(torque_, -32768.0), 32767.0)));
    dict_.setInt(0x6041, 0, statusword());
    // The motor warms and cools slowly so that plots move.
    const double t = double(nowUs - startUs_) / 1e6;
    dict_.setInt(
        0x277A, 0,
        std::llround(35 + 3 * std::sin(t * 2 * M_PI / 30) + std::min(std::fabs(torque_) / 100, 20.0)));
    updateMitAnswer();
    applyWaves(nowUs);
}

}  // namespace dsim
