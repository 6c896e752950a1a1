// Settling the moves, trashes and renames that a crash cut short (the move
// journal, db/journal.h): at start, and whenever a library folder comes,
// comes back or leaves.
//
// Under each row of the table below stands the file that decides it; the
// settling's own files are the recovery_*.cpp beside this one.
//
// An entry is settled as far as the folders of its files allow, one end of
// a move, one folder of a rename at a time. Each entry meets the first row
// of this table that fits it (the place of a path: present, away, or out of
// the library; "seen": its folder can be looked into, which a folder out of
// the library still can while it is on disk):
//
//  0. which volume stands at a folder's path: a path names a place, not a
//     volume. A library folder is present only on the volume it was added on
//     (its own identity, library/identity.h: a card in another reader, under
//     another device number or renumbered, is the same volume); a folder of
//     an entry's end, only on the volume the entry journaled there (until the
//     folder is found at another path, where the library folder holding it
//     now tells). Another volume at the path (the next card of the camera,
//     a disk's mount point standing empty on its parent's file system) is
//     the folder away: nothing is moved off it, written onto it or deleted
//     from it, its rows and marks stay, and the entry waits, told that
//     another volume stands there and that its own is wanted, until its own
//     volume is back at that path or the folder is relocated to where it is.
//     On a volume that only its mount tells from another (its own identity
//     unreadable, no inode numbers kept), a file at a member's name is that
//     member only by its size and time.
//     On a volume served through FUSE a name holds a file only where its
//     folder lists it now, in any letter case: the kernel goes on answering
//     for a spelling it looked up (g004.NEF for g004.nef) for a second after
//     the file was renamed away, so a step that takes that name an instant
//     later (a shifted rename on a card, live or carried on at the start)
//     finds it free, and a RAW file gone from a stem shares no sidecar there.
//     Decided in recovery_places.h (Places::there, expect), recovery.cpp (the
//     library folders away), recovery_finding.h (Roots::on_disk),
//     whereabouts.cpp (only_its_mount_tells) and library/library.cpp
//     (library_folder_on_disk); the live commands leave a folder away alone
//     in move_photos.cpp (leave_out_folders_away); a name free on FUSE in
//     library/identity.cpp (file_at), asked by move_photos.cpp (plan_move),
//     files.cpp and library/file_group.cpp (raw_siblings).
//
//  1. unreadable: dropped, and the page told.
//     Decided in recovery.cpp (read_entries).
//  2. a move that a later journaled move or trash of its photo took over
//     (from its place, or, for the very photo file it journaled, by inode,
//     size and time, from any path, a later rename's step of that file
//     among them: its folder may have been listed under another path
//     since, and a file at its names there is another photo's; never the
//     rename whose step the move is (both its ends among the step's
//     names), though its steps set apart for a folder out of the library
//     are an entry newer than the moves it began;
//     also, while its files were on their way, a later move to its new
//     path: its photo moved there again, from its folder found under
//     another path, and the file there is that move's),
//     or whose rows the user's later moves overtook (no row at `from` while
//     the source is listed, in the library or in the folder leaving it, and
//     the rows have not followed; a row at the new path, other than the
//     stale one it replaces, while the target is listed; no row at the new
//     path once the rows followed):
//     dropped, its temporary files removed, nothing else touched; kept only
//     while a folder that holds them cannot be looked into: one once found
//     whole at an end holds them only at the other, and never waits for the
//     folder of the end it kept. Its batch counts it where its rows were
//     when the user took the photo on.
//     A move that stays journaled while an end of it is out of the library
//     has no rows there from then on: once that folder is added (again), it
//     lists nothing of the move before its scan, and its rows tell of no
//     later move, as for a folder found at another place; so too when the
//     folder's leaving was cut short once the rows had followed the photo
//     out of the library (that is recorded before they may): it is still
//     listed, with none of them there. A move so listed
//     whose rows had followed its photo, with no file at its new path now
//     that it can be looked into, was taken on from there since (its photo
//     file arrived before its rows followed): dropped as above, and no file
//     at its old path (a new one a camera wrote there) is taken for it. So
//     is any move whose rows had followed its photo, with no file at its
//     new path, when the file at its old path is not the photo file it
//     journaled (on that volume, not the inode that the photo keeps as it
//     moves within it; on a card, which numbers its files anew at every
//     mount, not the size and time it keeps so): the photo went on from its
//     new path, listed in its folder found under another path (a rename
//     there among them), and a camera wrote that file since.
//     So is a move whose files were on their way, both ends present, with
//     no file under either name of its photo and none at its names that is
//     a member it journaled (its inode, or its size and time): the photo
//     goes first and stays at one end until the move is done, so the user
//     took the group on from a listing of its folder under another path; a
//     file at its names now is another's, which a camera wrote, and stays.
//     A trash whose photo file (by its inode where the volume keeps inode
//     numbers, on a card by its size and time) a later move of the user
//     takes from its path: dropped, nothing touched; the move settles the
//     group.
//     A move whose very photo file (its inode, size and time; or its inode
//     under a name the move gives it, touched or edited by another program
//     since) a later move of the user carried out took on from any path: taken
//     over as that move ends, before its entry goes, and left only its
//     temporary files to remove, as above; the folder the photo went on to
//     tells nothing of the folder this one waits for. So is one kept aside
//     for a folder out of the library (its photo taken on from its folder
//     listed under another path): the photo's files where the user took
//     them hold no folder of it, and do not stand beside the folder that
//     does as a second one holding the entries' files alike (9k).
//     So is a move across volumes whose photo's copy (its size and time,
//     on another volume than the file it journaled, under the name the move
//     gives it) a later move of the user took on from a folder other than
//     either end's, its source's folder on disk with none of its files left
//     there: the group had arrived, in its new folder listed under another
//     path, which is its new folder from then on (its temporary files are
//     looked for there); it is told as arrived. While its source's folder
//     is not on disk (what is left of the group there cannot be looked
//     into), such a move is not taken over: it is told at once as arrived,
//     under the folder it was sent to, and is settled below as any other
//     (it waits for its source, untouched), told nothing more of: wherever
//     its rest goes on to later, the photo reached that folder. Should the
//     user's move end before any start meets the two, it marks this one as
//     it ends, before its entry goes, and the next start tells it so, once,
//     the same way.
//     Whether a later entry or move carries the very photo file of an earlier
//     one (its file, its copy, a trash's file) is decided in taken_over.cpp,
//     which the start and the live move both ask. Decided in
//     recovery_taken_over.cpp: which later entry or later move of the user
//     took a move over, and letting go of it (let_go); a trash taken over in
//     recovery_trash.cpp; a move taken over as the user's move ends in
//     move_photos.cpp (take_over_earlier); a photo's copy taken on, told as
//     arrived, in recovery_moves.cpp (settle_group_move).
//  3. an entry that shares a path with one that waits for its group: waits
//     behind it, for the same folder. A rename's step that shares a path
//     with a move kept aside for folders out of the library, its group not
//     whole (the photographer moved the photo on from a name of the rename
//     to a folder since taken out), goes aside with it, for the same
//     folders: it comes back with that move and goes on from wherever the
//     move leaves the photo. So does a rename's step whose very photo file
//     (its inode, size and time) a later journaled move took on from the
//     step's temporary name in its folder listed under another path, while
//     that move is not settled (it waits for that path, or goes aside as the
//     folder there is taken out): the step waits behind it for the same
//     folder, told as the one photo it is, or goes aside with it; should the
//     move go back, the photo is under the temporary name again, and the step
//     gives it its new name (8), a temporary name of ours being no name to
//     keep. A move once found whole at one end,
//     with only copies of ours that may be left at the other: each whole
//     copy there goes once both ends are seen (and, once the files arrived,
//     the journaled file itself left at the source, its copy changed since);
//     while the end that keeps the group cannot be looked into, nothing goes
//     and the entry stays, for a copy is told only by the file it copies,
//     unless no file at all is under its names at the other end, which is
//     seen, while the end kept is in the library: no copy is left there,
//     and the entry is done;
//     nothing else is touched,
//     whatever became of the group since (a new file at its name there is
//     another photo's).
//     Decided in recovery_waiting.cpp (waited_behind, keep, hold_copied) and
//     recovery_renames.cpp (settle_plan, for a rename's step held aside, and
//     moved_on_from_temporary_name); our
//     copies at the other end go in group_move.cpp (settle_move).
//  4. a move with both ends present: finished when its files arrived (the
//     rows and marks following), put back otherwise (a file coming back
//     from a volume that keeps coarser times, a card's whole seconds, with
//     its journaled time again, the one its row lists), on instead when the
//     way back is taken, left apart when other files stand at both ends (the
//     rows then follow the photo file; the page is told). A rename's move
//     to its temporary name so left apart, its photo file there, goes on
//     to the rename's new names instead, each file from where it is, when
//     every one of them is free: that move is journaled in place of the
//     rename's step, its rows following before its files. Otherwise that
//     photo goes no further in that rename, in the same save: from its
//     temporary name it would take another file there along as its own.
//     A rename's move on from its temporary name to its new one so left
//     apart, its photo file at the new name, goes back to the old names
//     instead, each file from where it is, when every one of them is free:
//     journaled so in place of the step, the page told first that the
//     photo kept its old name.
//     A photo's move whose rows followed its photo file while the rest was
//     to come (its old place out of the library then), where another file
//     took the new name of a member still to come since, is put back when
//     no other file holds a name it left: the way back is journaled in
//     place of the move, as a move of its own, before any file goes, and
//     the photo is told as stayed.
//     Decided in group_move.cpp (settle_move, with whereabouts.cpp telling
//     whose file is where); a rename's move left apart in recovery_moves.cpp
//     (carry_rename_on) and recovery_renames.cpp (drop_steps_left_apart); the
//     way back journaled in place of a move in recovery_moves.cpp (turn_back).
//  5. a move with one end not present: finished when every file is seen at
//     its new place (the copy of a sidecar shared with another photo at the
//     old place among them: it is made from there once that folder is
//     seen; while the old place cannot be looked into, a file under a
//     member's new name that is not the one journaled is that member,
//     edited since, when a later member is seen there: the files arrive in
//     turn; so too below); staying when every file is seen at its old
//     place (our copies at the new one deleted when it is back); when the
//     old place leaves the library, on as soon as its photo file arrived,
//     the rows now and the rest once the folder is back (the row names the
//     photo's RAW file only once that is at the new place: until then it
//     lists the photo file alone, and the RAW joins it, stamped with it, as
//     it arrives; a shared sidecar whose copy is not seen at the new place
//     among the rest: the group is not whole without it, and the copy is
//     made once the old place is seen again, wherever the folder is
//     found), unless another file at
//     the new place has the name of a member still to come, which could not
//     follow: then it waits, untouched, until that folder is back in the
//     library, and is settled as in 4; when the new place leaves it,
//     where its photo file is, unless another file there has the name of a
//     member still to come, which could not follow: then it waits, untouched,
//     until that folder is back in the library, and is settled as in 4.
//     Once its photo file arrived, a file under a member's old name that is
//     not the one journaled, while the new place cannot be looked into, may
//     be that member, edited by another program, which never left: nothing
//     is taken for done, and it waits until the new place is seen (the file
//     is that member when the new place holds none).
//     Otherwise it waits, untouched.
//     Decided in group_move.cpp (settle_move, with whereabouts.cpp; the
//     row's RAW in listed_as_it_is and list_arrived_raw); what waits, in
//     recovery_waiting.cpp (keep).
//  6. a trash whose folder is present: the rest of a group that had begun to
//     go is trashed and its row goes; a group none of whose files went stays;
//     a file under its names that is not the one journaled stays, and the
//     page is told. On a volume that keeps no inode numbers (a card) only
//     size and time tell a file, and a file another program touched or
//     edited at its name since is the member itself unless the trash holds
//     the member (by the path it was trashed from, its size and time): a
//     photo file so kept means nothing of the group went, and it stays
//     whole with its row; a photo file gone means the photo the user
//     trashed went, and the member changed since follows it, so that no
//     group is split between the trash and the card. A sidecar of ours
//     that cannot go stays where it is; the photo counts as trashed all the
//     same (its row goes, the entry is done), and the page is told which
//     sidecar, by name, with the cause. The page
//     is told how many photos of the trash went and how many stayed, as for
//     a move cut short.
//     Decided in recovery_trash.cpp, its files in trash.cpp (settle_trash;
//     a changed file on a card in ours_at_name, the trash asked through
//     Trash::holds).
//  7. a rename of which a later rename takes a photo from one of its names
//     (the photographer renamed it again, under its temporary name or its
//     old one, while the first waited for its folder): the later one is
//     carried on first, and the photo ends where it was asked to go last;
//     only when that one left it under the first one's name, its new name
//     taken, does the first one go on with it, and the page is told where
//     the photo is now.
//     Decided in recovery_renames.cpp (settle_plan_after_later).
//  8. a rename: carried on, in each present folder, from where its photos'
//     rows are; a photo whose new name is taken goes back to its old one, or
//     stays whole under its temporary name, and the page is told which. A
//     photo that a later journaled move or trash took on from its old name
//     (or a later move took as the very photo file, by inode, size and
//     time, from its old name in another folder: its folder listed under
//     another path since) is no longer renamed: it stays where that left
//     it. Nor is one whose very file (its inode, size and time) a later
//     rename took on under a name that is none of the step's own (its
//     folder listed under another path since): that rename settles where it
//     goes; one that took it on under the step's temporary name there goes
//     first, as in 7, and when it left the photo under that name, its new
//     name taken, the step stays and gives it its new name where its folder
//     is found (a temporary name of ours is no name to keep). Only a move or
//     trash of the step's own photo file, to a name that is none of the
//     step's own, took that photo on (a file a camera wrote at the old name
//     since is another's): its inode where the volume keeps inode numbers,
//     whatever other photo of a burst has its size and time; on a card its
//     size and time, and, once the photos began to take their new names
//     (an old name may be another photo's new one), not while a photo that
//     takes that name as its new one has them too (a step left for a photo
//     moved on does nothing; one dropped would strand its photo under its
//     temporary name). A step journaled by an older version, without its
//     photo file's identity, is read by the rule it was written under: any
//     move or trash from its old name took it on until the photos began to
//     take their new names, none after.
//     A photo whose very file (so told) a move of the user carried to its
//     end took on from its old name is no longer renamed either: that move
//     drops the step as it ends, before its entry goes, and the photo keeps
//     its name wherever it goes or comes back to; so does one that took the
//     very file (its inode, size and time) on from its old name in its
//     folder listed under another path, and one whose rename is kept aside
//     for a folder out of the library (a rename so left with no step is
//     done).
//     A photo whose very file (its inode, or its size and time) the user
//     moved on from its temporary name (there, or in its folder listed
//     under another path), that move put back, is the file under that
//     name now, a copy on another inode or touched or edited since or not:
//     the step takes that file as its photo's, in the save that settles
//     the move, and the photo gets its new name. The batch of that move is
//     told once the renames settled: such a photo as having its new name
//     (neither arrived nor under the name it was taken from), or, where the
//     rename could not give it, only by the rename's own line; a temporary
//     name is never told as its name, nor a photo counted twice.
//     A photo that goes on from its old name (its move to its temporary
//     name put back) meets that stem as it is now: another RAW file written
//     there since shares its sidecar, which is copied as for any move, the
//     original staying for that file (a RAW file its folder lists: a card
//     through FUSE answers for a while for a spelling looked up before, once
//     the file under the other went, and a sidecar copied for no file stays
//     twice). A photo going back from its temporary name to a stem where
//     another photo now has its sidecar under the other letter case of ours
//     (on a disk, which keeps case apart, the two would stand side by side)
//     finds its old name taken too (9w), and stays whole where it is.
//     Once every photo had left its old name (the second step begun), a photo
//     found at it (its first step failed, or it went back from its temporary
//     name, its new name taken: the disk does not tell which, and the page is
//     told neither) is told as left there only where the disk shows its very
//     file there: by its inode where the volume keeps inode numbers (another
//     photo of a burst with its size and time, arrived there as at its new
//     name, is not it); on a card, by its size and time, and not while a photo
//     that takes that name as its new one, not under its own temporary name,
//     has them too: either may be there, and nothing is told of them. A rename
//     journaled by an older version, its steps without their photo files'
//     identity, is read by the rule it was written under: once its second step
//     began, only a temporary name tells where a photo is, and none is told as
//     left.
//     A photo whose rows are at its temporary name, or at its old name while
//     no photo of the rename may have reached that name (its second step not
//     begun, or no step gives that name), where the file is not its very file
//     as the disk can show it (on a card, which keeps no inode numbers, a
//     file touched or edited by another program since has another time or
//     size, and cannot be told from one another program wrote there): it
//     goes no further and stays there, listed with its marks, and the page is
//     told where it is and why.
//     Decided in recovery_renames.cpp (settle_plan, drop_taken_over_steps),
//     its files and what is told of them in rename_plan.cpp (settle_rename),
//     which later move or trash takes a step's photo on in taken_over.cpp
//     (takes_over_step, takes_steps_photo), asked by the start and the live
//     move alike; a step dropped as the user's move ends in
//     move_photos.cpp (take_over_earlier_steps); the file put back under a
//     temporary name taken as the photo's in recovery_moves.cpp
//     (restamp_renamed), and its batch told in recovery_moves.cpp
//     (tell_put_back); a shared sidecar copied as move_photos.cpp plans
//     every move (plan_move).
//  9. what is left of an entry that needs a folder not present:
//  9a. what is left of an entry that needs a folder away: waits for it (the
//      group untouched, or only our leftover copies, which hold nothing back
//      but the group's files they copy at the end kept: those stay under their
//      names, and an entry that would take them on, a rename among them, waits
//      for that folder too).
//      Decided in recovery_waiting.cpp (keep, wait_for, hold_copied).
//  9b. what needs a folder out of the library: kept aside with the rows it
//      relies on until a folder holding those files comes back into it: at its
//      own path, as the folder just added, or as another library folder: by a
//      temporary name of ours or a file no move of the user carries (below) at
//      any time, by other files only as the folder leaves (a card added under
//      another path first), or, in a library folder that was away then and
//      could not be looked into, the first time that one is on disk again,
//      before the user moves a photo into it (a move into it settles the
//      journal first, as its coming back does: a photo moved there keeps its
//      name and its file, and would pass for one the folder that left held; a
//      photo that this settling puts at a path the move is asked from, another
//      photo listed there before, is not the one picked: it is not moved, and
//      the page is told): each is remembered with what waits for the folder
//      that left, and looked into so once.
//      Decided in recovery_waiting.cpp (keep, aside_out), which keeps it
//      aside; recovery_found_again.cpp (found_again), which finds the folder;
//      recovery.cpp and recovery_bring_back.cpp (revive), which remember the
//      folders not looked into; and move_photos.cpp (look_into_targets), which
//      settles the journal before a move into one.
//  9c. So is a folder added while it holds files under names that a move's
//      other end gives them too, that end's folder not on disk at its own path
//      (they may be that end's, and tell neither): it is looked into so once
//      that folder is on disk there, not before (one away as the folder left
//      that holds such files waits so too).
//      Decided in recovery_bring_back.cpp (revive) and
//      recovery_found_again.cpp (held_under_other_ends_name).
//  9d. By other files, or by a rename's photo under its temporary name (the
//      photographer may have moved it on under that name), not while a library
//      folder away lists a photo under a rename's temporary name of the
//      entry's: that one is the card listed under another path, the files
//      under their own or temporary names elsewhere were moved on from it, and
//      the entry stays aside until it is back.
//      Decided in recovery_found_again.cpp (found_again, listed_away) and
//      recovery_bring_back.cpp (revive).
//  9e. Nor while the folder leaving is still on disk at its own path with a
//      file of the entry's there: the files under their own names elsewhere
//      were moved on from it, and the entry stays aside until it is added.
//      Decided in recovery_found_again.cpp (found_again, still_here).
//  9f. A folder elsewhere holds an entry's files by a temporary file named for
//      it (not the one it names at its own other end), or by a file journaled
//      at the end of a move where the entry may have it (a file keeps its name
//      as it moves; once the photo arrived, a file not moved yet still at the
//      source; once a move went back, our copy at the target, the source's
//      very bytes while the source is on disk at its path), never by a move
//      that a later one took over. A file under a name of a move's source on
//      another volume than the file it journaled is none of the source's,
//      which never leave their volume (a card found under another path keeps
//      each file on its volume): while the files were on their way, neither
//      end's folder on disk at its own path, it is our copy at the target (its
//      size and time), and holds the target's folder only.
//      Decided in recovery_holds_files.cpp (move_holds, trash_holds,
//      rename_holds).
//  9g. Under a name of a move's one end, a file found elsewhere while that
//      end's folder is on disk at its own path and the other's is not is the
//      other end's, temporary or not, and tells nothing of this end; while
//      neither is, a place that holds the entry's files as either end's folder
//      (our partial copy, whose name both ends share; while the files were on
//      their way, the very photo file, by its inode, under the name both ends
//      give it: moved within its volume, it may have arrived as well as
//      stayed; once the photo arrived, a member's very file under that name
//      with every later member beside it under its own: moved across volumes,
//      the source keeps each file until its copy arrived, and then as well) is
//      taken for neither, and one that holds them as one end's only is that
//      end's; one holding a move's sidecar under its old name with nothing
//      under the photo's names beside it (not going back, shared with no other
//      photo) is the source's, whatever it holds under the target's names: the
//      target never holds a sidecar so, the photo going first.
//      Decided in recovery_holds_files.cpp (move_holds, holds_files_of,
//      holds_lone_sidecar).
//  9h. While a move's files were on their way, our partial copy of a member in
//      one library folder and that member's very file (its inode, on its
//      volume) under the name both ends give it in another tell both ends,
//      whatever else is there: a copy is made only across volumes, where the
//      very file stays at the source until its copy arrived, and the way back
//      copies only a member no longer there; the folder of the copy is the
//      target's, that of the file the source's.
//      Decided in recovery_found_again.cpp (copied_end).
//  9i. Once a move was found whole at one end, the temporary files there went
//      as it was looked into: our partial copy under a name both ends share is
//      then the other end's, and tells its folder. So is always a shared
//      sidecar's partial copy, which is made at the target only.
//      Decided in recovery_holds_files.cpp (move_holds).
//  9j. While a move's files were on their way and its source's folder is not
//      on disk at its own path, a folder elsewhere holding one of its files
//      under its new name but not every member after it under theirs is its
//      target's: the members go in turn, and a source keeps each file only
//      with every later member beside it. So is, while its source's folder is
//      on disk at its own path, one holding under its new name a member gone
//      from there, every member before it gone too and a later one still there
//      under its old name: those arrived, whatever another program made of
//      them since (a member is gone too when another file, not its inode with
//      its size nor its size and time, is under its old name now: a camera
//      wrote it there after the member left). So is one holding, under its new
//      name, our copy of a file of a move that went back, the group whole at
//      its source, with only our copies left at the target.
//      Decided in recovery_holds_files.cpp (move_holds).
//  9k. Of several library folders holding an entry's files as the folder
//      leaves, the one holding a temporary name of ours (a move's partial
//      copy, a rename's photo under its temporary name) or a file no move of
//      the user carries (the sidecar of a group that had begun to go to the
//      trash, or of a move not going back, shared with no other photo, nothing
//      under the photo's names beside it) is the folder: the others hold files
//      the user moved on from it since; when none or more than one does, none
//      is taken, unless one alone holds a move's partial copy or a file no
//      move of the user carries, the others only a rename's photo under its
//      temporary name: the photographer moved that photo on under it, and the
//      one holding what no move of the user carries is the folder.
//      Decided in recovery_found_again.cpp (found_again), by the order of
//      Holding in recovery_finding.h.
//  9l. A rename's photo listed under its temporary name may be moved on under
//      it: a rename, its moves to its temporary names and a card found under
//      another path keep each file on its volume, so a file under any of their
//      names on another volume (a copy, moved on there from the card since)
//      holds no folder of theirs, by a temporary name or another; a temporary
//      name that files bear in two library folders (the photo moved on under
//      it, another file at the name it left) tells neither: only the rename's
//      other photos may tell its folder, and in a folder taken so the rows and
//      marks kept for that name do not come back, the file there being
//      another's; borne by the very file in one folder only (the photo moved
//      on under it within its volume), it tells that folder, and the rename
//      gives the photo its new name there; not while another library folder
//      holds another photo of the rename, its very file, under its old name
//      (the card found under another path, which the rename had not reached
//      there): the rename is then found apart (9m).
//      Decided in recovery_holds_files.cpp (Look, rename_holds) and
//      recovery_found_again.cpp (found_again, untold, renamed_apart).
//  9m. A rename that no one folder holds so, each of its photos found by the
//      very file under its temporary name in one library folder only (some
//      moved on under it within their volume, or across volumes, on another
//      volume a copy with its size and time; the rest in the folder found
//      under another path; or every one of them such a copy, in one folder on
//      another volume, moved on there from the card), or, right after the
//      folder left, by the very file (its inode, on its volume) still under
//      its old name in one library folder only, on its way nowhere (the card
//      found under another path: a move of the user that took a photo on from
//      its old name took it out of the rename, 8), comes back with each
//      photo listed in the folder that holds it, its own moves of them to
//      those names along once no file of theirs is left at an old name (or,
//      for a photo under its old name, with its files there), and its moves
//      of them on to their new names once none of their files is at a new
//      name (but in the folder of a photo that arrived there): each photo gets
//      its new name there, with its marks. The marks kept at the old name of a
//      photo found under its temporary name (the rename's move there cut
//      short before they followed, that move taken over by the user's who
//      moved the photo on under that name) go to that name, where the photo
//      is listed: nothing is listed at its old name there. A row kept at a new
//      name that is no photo's old or temporary name in the rename any more
//      is another photo's, whose step a later move took over: it stays out;
//      a move taken over that matches no step holds nothing back (it stays
//      aside, only temporary files of ours left to remove).
//      Decided in recovery_found_apart.cpp (found_apart), the rows and marks
//      in db/journal_aside.cpp (revive_aside_in_parts).
//  9n. So too as a library folder leaves that holds a photo of the rename
//      under its temporary name (listed there while it is away, the very file
//      while it is on disk), no journaled move taking it on from there, when
//      the rest are found elsewhere or listed under theirs in a library folder
//      away: that folder is the card found under another path, and the photo's
//      step follows it out of the library and waits for it alone, never taken
//      for a photo taken on since; a photo listed so in a folder away, or
//      taken on from the card by a journaled move, stays for the folder kept
//      aside for, found where it is once that can be looked into.
//      Decided in recovery_found_apart.cpp (found_apart, on_card, stays).
//  9o. Steps of one rename in several folders out of the library wait each for
//      its own.
//      Decided in recovery_renames.cpp (settle_plan).
//  9p. A photo under neither its old nor its temporary name whose very file
//      (its inode) is under its new name in one library folder only arrived
//      there before the rename was cut short: that folder holds its step, and
//      the move on goes along to finish there; the row kept at that name, once
//      its rows followed it there, is its own, as one kept at its old or
//      temporary name is (the photo is listed where it is). A photo under none
//      of its names (taken on since) is looked for no further: a file under
//      its temporary name on its volume with another inode is another's, which
//      took the name it left, unless it has the photo's size and time: that is
//      the photo, put back there by a move across volumes that went back, and
//      holds its folder as the very file does (each photo then goes on where
//      it is); its step goes with a folder where no such file is, its rows and
//      marks left out, and that file stays as it is.
//      Decided in recovery_found_apart.cpp (found_apart).
//  9q. An entry brought back is listed where its folder is now: its rows tell
//      of no later move, and the marks found there stay. Not the rows of a
//      move taken over, nor those at a rename's new name that is no photo's
//      old or temporary name in it any more, where nothing is under that name
//      now: they are an old listing of a photo that went on since, and stay
//      out with their marks.
//      Decided in recovery_bring_back.cpp (revive) and
//      recovery_found_again.cpp (old_listings), the rows in
//      db/journal_aside.cpp (revive_aside).
//  9r. An entry already aside with files in a folder that leaves waits for it
//      too, and is looked for as those just set aside are. A folder found so
//      for an entry that still waits for another is its folder from then on:
//      its paths, the rows kept with it and the marks at them follow it there
//      at once, and it stays aside for the rest.
//      Decided in recovery_waiting.cpp (keep) and recovery.cpp
//      (settle_journal), the rows in db/journal_aside.cpp; a folder found for
//      it follows in recovery_bring_back.cpp (revive).
//  9s. A file at a move's target, under a rename's temporary name, or left
//      under its own name by a trash cut short, with its journaled inode on
//      the same volume is the member, or the photo, edited since or not.
//      Decided in recovery_holds_files.cpp (Look::holds with the inode kept).
//  9t. A folder that an entry kept aside needs and that is given a new path
//      takes the marks at its paths along.
//      Decided in db/journal_aside.cpp (follow_aside_to).
//  9u. A rename kept aside with no move of its own left knows its folder by
//      its photo files, under any of their names.
//      Decided in recovery_holds_files.cpp (rename_holds) and
//      recovery_found_again.cpp (speaks_for).
//  9v. While a move waits, a folder check leaves out a file at one of its
//      paths with no file at the other (or none that can be looked at): it is
//      the member whatever its time now, touched or edited by another program,
//      and never listed as a photo of its own that would pass for the user's
//      later move. So too, while a move kept aside once its rows followed its
//      photo (5: its old place left the library) waits for that folder to be
//      added again, for the very files it journaled at its new place: the
//      photo's row there stays as it is, the photo file alone until its RAW
//      arrives (5), and the check finds nothing changed that did not.
//      Decided in library/scan.cpp (leave_out_journaled_files), the paths in
//      db/journal.cpp (load_journaled_paths); the row's RAW in group_move.cpp
//      (listed_as_it_is, list_arrived_raw).
//  9w. Nor does a later move of the user take it on as a sidecar: a photo that
//      brings none is not moved, renamed or put under a temporary name where a
//      file already bears its sidecar's name (that name is taken, and the user
//      is told), so a sidecar waiting for its photo's move stays that move's.
//      Nor does one that brings one go where another file bears its sidecar's
//      name in the other letter case, listed so (a disk keeps case apart: each
//      photo would read and write whichever of the two is picked).
//      Decided in move_photos.cpp (plan_move); a RAW file that shares a
//      sidecar only as its folder lists it, in library/file_group.cpp
//      (raw_siblings).
//  9x. A photo's RAW file beside the row kept at a waiting entry's path, under
//      a name that no entry names (a rename names its photo files only), stays
//      that row's and is never listed as a photo of its own: the entry takes
//      it on with its photo, the group whole.
//      Decided in library/scan.cpp (keep_journaled_rows).
//
// A move's temporary files go wherever their folder can be looked into, in
// the library or out of it: nothing waits for a folder that is on disk.
// A file is told from another photo's by the rules of whereabouts.h.
// Rows that follow a photo whose file another program changed since it was
// listed (a move or rename finished here or live) keep a stamp that makes
// the next folder check read the photo again, never the changed file's over
// the old record.
// Every photo that does not end where the user sent it is told, by name.
// A move, rename or trash of several photos cut short is told as a whole
// once any of it settles: how many ended where they were sent and how many
// stayed, and those still to settle by what they wait for: a folder away (to
// be connected), a folder out of the library (to be added again), or another
// try (they could not be settled this time; each is told apart, with its
// cause and what to do about it, once a run however often a folder check
// tries it again).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/state.h"

namespace tarnfeld {

struct Db;
class Trash;

// What a settling made of the journal: the news for the page, and how many
// entries were settled or dropped.
struct Recovery : JournalNews {
  size_t settled = 0;
  size_t kept_aside = 0;  // entries that went aside this time, or wait for the folder leaving too
};

// What a settling is asked for besides the journal itself.
struct SettleRequest {
  // A library folder being taken out of the library: it counts as out, and
  // the removal itself (rows, folder, what is kept aside) is done here too.
  std::optional<std::string> leaving = std::nullopt;
  // A folder just registered (added or found at a new place), which may hold
  // the files of entries kept aside for a folder that left the library
  // elsewhere, and its library root.
  std::optional<std::string> arrived = std::nullopt;
  std::string arrived_root = {};
  // Right after a folder left: the entries it kept aside may be found in
  // another library folder that holds their files (a card added under
  // another path first). Only then: later, a photo the user moved into a
  // library folder would pass for its old folder found there; later, only
  // a temporary name of ours, which no move of the user gives, tells it.
  bool look_in_library = false;
};

// Settles what the folders allow now. The caller holds the move lock.
Result<Recovery> settle_journal(Db& db, Trash& trash, const SettleRequest& request);

// The start's settling, when no other instance holds the move lock.
Result<Recovery> recover_moves(Db& db, Trash& trash);
// The same through the system trash.
Result<Recovery> recover_moves(Db& db);

// The words for the folder that entries wait for, with what the user can do.
std::string journal_wait_text(const JournalWait& wait);

}  // namespace tarnfeld
