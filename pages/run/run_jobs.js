// The run page's jobs without the DOM: the command sequences that the cycle (run_cycle.js) starts,
// with their guards. A job runs with the machine's context as it started and tells its outcome
// through events (`emit`), the ones its starting transition declares; a failed command is logged
// and, where the cycle must know, becomes an event too. Every command the run page sends is sent
// from here.
//
// A module: run.js and Node's tests import it.
import { RunRules as Rules } from "./run_rules.js";

export const RunJobs = (() => {
  function testerLine(text) {
    return text + "\r\n";
  }

  function logFailure(what, error) {
    console.error(what + ": " + error);
  }

  // `invoke(cmd, args)` is the page bridge's; `now()` gives the current time (a Date).
  function createRunJobs({ invoke, now }) {
    // ---- Steps shared by several jobs -----------------------------------------------------------

    // "KEY EXIT" leaves the tester's current program; a failure is ignored.
    async function exitApp(port) {
      try {
        await invoke("write_to_port", { portName: port, message: testerLine("KEY EXIT") });
      } catch (error) {
        logFailure("KEY EXIT", error);
      }
    }

    async function readDetails(name, emit) {
      try {
        const details = await invoke("get_part_details", { partName: name });
        emit({ type: "partDetailsRead", part: { partNo: details.part_no, wo: details.wo, fc: details.fc } });
      } catch (error) {
        logFailure("get_part_details", error);
      }
    }

    // Loads the part's program on the tester; the reply is not needed. A name holding a line
    // break is not sent, and the load fails.
    async function loadProgram(port, name) {
      const line = Rules.programLoadLine(name);
      if (line === null) {
        throw new Error("the part name holds a line break, not sent to the tester: " + JSON.stringify(name));
      }
      await invoke("write_and_read", { portName: port, messageContent: line });
    }

    async function readCounts(name, emit) {
      try {
        emit({ type: "countsRead", counts: await invoke("get_or_insert_test_result_count", { partName: name }) });
      } catch (error) {
        logFailure("get_or_insert_test_result_count", error);
      }
    }

    // Raises the counter `result` ("pass_" or "fail_") and reads the counts back.
    async function count(name, result, emit) {
      try {
        await invoke("update_test_result_count", { partName: name, result });
        emit({ type: "countsRead", counts: await invoke("get_or_insert_test_result_count", { partName: name }) });
      } catch (error) {
        logFailure("job count", error);
      }
    }

    // The cycle's report, stamped with its verdict's time (or, for a cycle that ended without
    // one, the time it is stored). `serial` is the text of the label the cycle printed, or "";
    // `approvedBy` who approved a rejection when the page knows it (the bin), else left out.
    async function saveReport(context, result, serial, emit, approvedBy = "") {
      const stamp = context.stamp || Rules.reportStamp(now());
      try {
        await invoke("save_report_to_db", {
          partNo: context.partName,
          date: stamp.date,
          time: stamp.time,
          shift: stamp.shift,
          opName: context.userName,
          wo: context.part.wo,
          fc: context.part.fc,
          result,
          resData: context.logLine,
          error: result,
          serial,
          ...(approvedBy ? { approvedBy } : {}),
        });
      } catch (error) {
        logFailure("save_report_to_db", error);
        emit({ type: "reportSaveFailed", error: String(error) });
      }
    }

    // ---- Start-up ---------------------------------------------------------------------------------

    // Whether a user is logged in: until it is known (and for good, if the lookup fails) Reject
    // does nothing.
    async function lookUpRejectionUser(emit) {
      try {
        if (Array.isArray(await invoke("getloggeduser"))) {
          emit({ type: "loggedUserFound" });
        }
      } catch (error) {
        logFailure("getloggeduser (Reject stays inactive)", error);
      }
    }

    // The name the reports carry.
    async function lookUpUserName(emit) {
      try {
        const user = await invoke("get_logged_user");
        emit({ type: "userRead", name: user[0] });
      } catch (error) {
        logFailure("get_logged_user", error);
      }
    }

    // A connection refused with a text that says "Fail" is shown as a port not connected.
    async function connectTester(port, emit) {
      try {
        await invoke("connect_tavrin", { portName: port });
      } catch (error) {
        logFailure("connect_tavrin", error);
        if (String(error).includes("Fail")) {
          emit({ type: "testerNotConnected" });
        }
      }
    }

    // The tester's port and connection, the rejection and cycle settings, the printer and the
    // part list, in turn: a failed read stops the rest.
    async function readSettings(emit) {
      try {
        const ports = await invoke("get_saved_ports");
        const port = ports.tavrin_port;
        emit({ type: "portRead", port });
        await connectTester(port, emit);

        const flags = await invoke("get_rejection_setting");
        const rejection = Rules.rejectionMethods(String(flags[0]).toLowerCase(), String(flags[1]).toLowerCase());
        const cycle = await invoke("get_cycle_setting");
        emit({
          type: "settingsRead",
          cycleInput: String(cycle[0]).toLowerCase() === "true",
          rejection,
          cyclePin: cycle[1],
          binPin: cycle[2],
        });

        const printer = await invoke("get_printer_setting");
        emit({ type: "printerRead", size: printer[0] });
        emit({ type: "partNamesRead", names: await invoke("get_part_names") });
      } catch (error) {
        logFailure("Start-up stopped", error);
      }
    }

    async function startUp(job, context, emit) {
      const lookups = [lookUpRejectionUser(emit), lookUpUserName(emit)];
      await readSettings(emit);
      await Promise.all(lookups);
    }

    // ---- Part selection -----------------------------------------------------------------------------

    // A part picked from the list: leave the tester's program, then load the part.
    async function loadPart(job, context, emit) {
      await exitApp(context.port);
      emit({ type: "programLeft" });
      await readDetails(job.name, emit);
      try {
        await loadProgram(context.port, job.name);
      } catch (error) {
        logFailure("write_and_read", error);
        emit({ type: "programLoadFailed" });
      }
      await readCounts(job.name, emit);
      emit({ type: "partLoaded" });
    }

    // A matched label loads the same part again.
    async function reloadPart(job, context, emit) {
      await readDetails(context.partName, emit);
      try {
        await loadProgram(context.port, context.partName);
      } catch (error) {
        logFailure("write_and_read", error);
      }
      await readCounts(context.partName, emit);
      emit({ type: "partLoaded" });
    }

    // Hardware editing keys can change the part field; a committed edit starts over.
    async function editPart(job, context, emit) {
      if (job.text !== "" && job.text !== "Select Part") {
        await readCounts(job.text, emit);
      }
      await exitApp(context.port);
      await emit({ type: "editedPartLeft" });
    }

    // ---- The cycle ----------------------------------------------------------------------------------

    // One test of the cycle's part; its outcome is the machine's next event, the verdict with its
    // time and, for the label a PASS prints, a new serial number.
    async function runCycle(job, context, emit) {
      try {
        const name = context.partName;
        if (!Rules.cycleCanStart(context.port, name)) {
          emit({ type: "cycleRefused" });
          return;
        }
        if (!job.manual && job.scanned !== context.serial.text) {
          emit({ type: "cycleEnded" }); // a label still waits for its scan
          return;
        }
        if (!Rules.holdsProgram(await invoke("load_existing_files", { portName: context.port }), name)) {
          emit({ type: "cycleEnded" });
          return;
        }
        const reply = String(await invoke("write_and_read", { portName: context.port, messageContent: testerLine(":KEY TEST") }));
        const verdict = Rules.verdictOf(reply);
        if (verdict === null) {
          emit({ type: "noVerdict" });
        } else {
          const serialNumber = verdict === "PASS" ? Rules.randomSerial() : "";
          emit({ type: "verdict", verdict, reply, at: now(), serialNumber });
        }
      } catch (error) {
        logFailure("Test cycle ended", error);
        emit({ type: "cycleEnded" });
      }
    }

    // The PASS label; a failed print is logged, and the scan field waits for the label either way.
    async function printLabel(job, context, emit) {
      const { part, serial } = context;
      try {
        await invoke("printcode", {
          size: context.printerSize,
          des: part.partNo,
          qrdata: serial.text,
          datee: serial.labelDate,
          fc: part.fc,
          wo: part.wo,
          sno: serial.number,
        });
      } catch (error) {
        logFailure("printcode", error);
      }
      emit({ type: "labelSent" });
    }

    // A matched label: leave the program and store the PASS report.
    async function storePass(job, context, emit) {
      await exitApp(context.port);
      await saveReport(context, "PASS", context.serial.text, emit);
      await emit({ type: "passStored" });
    }

    async function countPass(job, context, emit) {
      await count(context.partName, "pass_", emit);
    }

    // ":KEY EXIT" once a cycle is cleared. Its send starts before this returns, so that it is on
    // its way to the tester ahead of the commands of the jobs started after it.
    function resetForm(job, context) {
      return invoke("write_to_port", { portName: context.port, message: testerLine(":KEY EXIT") })
        .catch((error) => logFailure(":KEY EXIT", error));
    }

    // ---- Rejection ----------------------------------------------------------------------------------

    // The role of the password's owner decides.
    async function verifyPassword(job, context, emit) {
      try {
        const role = await invoke("verify_rejection_password", { password: job.text });
        emit({ type: "passwordChecked", role });
      } catch (error) {
        logFailure("verify_rejection_password", error);
        const text = String(error);
        emit({ type: "passwordCheckFailed", lockedOut: text.startsWith("Too many wrong passwords") ? text : "" });
      }
    }

    // A completed rejection: the FAIL report, then the fail counted.
    async function storeFail(job, context, emit) {
      await saveReport(context, "FAIL", job.withLabel ? context.serial.text : "", emit, job.approvedBy);
      await count(context.partName, "fail_", emit);
      await emit({ type: "failStored" });
    }

    // ---- Inputs -------------------------------------------------------------------------------------

    const lastReadError = { cycle: "", bin: "" };

    // Whether the input that `pin` names reads high; a failed read counts as low (logged once
    // until a read succeeds). `which` is "cycle" or "bin".
    async function inputIsHigh(pin, which) {
      try {
        const status = await invoke("gpio", { cd: "G12R", ip: "127.0.0.1", pin });
        lastReadError[which] = "";
        return status[2] === true;
      } catch (error) {
        if (lastReadError[which] !== String(error)) {
          lastReadError[which] = String(error);
          logFailure("gpio read (" + which + " input)", error);
        }
        return false;
      }
    }

    const JOBS = {
      startUp,
      loadPart,
      reloadPart,
      editPart,
      runCycle,
      printLabel,
      storePass,
      countPass,
      resetForm,
      verifyPassword,
      storeFail,
    };

    // Runs `job` (one of the machine's job effects) with the context it starts in.
    function run(job, context, emit) {
      if (!Object.hasOwn(JOBS, job.type)) {
        throw new Error("run jobs: no such job " + JSON.stringify(job.type));
      }
      return JOBS[job.type](job, context, emit);
    }

    return { run, inputIsHigh };
  }

  return { createRunJobs };
})();
